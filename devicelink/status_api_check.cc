// Compile-time check that the device client's status codes (devicelink/status.h) and ioctl ids
// (devicelink/ioctl_ids.h) are the API header's numbers. The two cannot share one definition: the
// API header defines its codes as macros under the same names, which would replace
// `status::ERR_...` wherever both are seen. So this file takes every code of status.h before the
// API header is included, and compares after.
#include "devicelink/ioctl_ids.h"
#include "devicelink/status.h"

// The codes both define.
#define ZK_SHARED_STATUSES(X)      \
  X(STATUS_NOERROR)                \
  X(ERR_NOT_SUPPORTED)             \
  X(ERR_INVALID_CHANNEL_ID)        \
  X(ERR_INVALID_PROTOCOL_ID)       \
  X(ERR_NULL_PARAMETER)            \
  X(ERR_INVALID_IOCTL_VALUE)       \
  X(ERR_INVALID_FLAGS)             \
  X(ERR_FAILED)                    \
  X(ERR_DEVICE_NOT_CONNECTED)      \
  X(ERR_TIMEOUT)                   \
  X(ERR_INVALID_MSG)               \
  X(ERR_INVALID_TIME_INTERVAL)     \
  X(ERR_EXCEEDED_LIMIT)            \
  X(ERR_INVALID_MSG_ID)            \
  X(ERR_DEVICE_IN_USE)             \
  X(ERR_INVALID_IOCTL_ID)          \
  X(ERR_BUFFER_EMPTY)              \
  X(ERR_BUFFER_FULL)               \
  X(ERR_BUFFER_OVERFLOW)           \
  X(ERR_PIN_INVALID)               \
  X(ERR_CHANNEL_IN_USE)            \
  X(ERR_MSG_PROTOCOL_ID)           \
  X(ERR_INVALID_FILTER_ID)         \
  X(ERR_NO_FLOW_CONTROL)           \
  X(ERR_NOT_UNIQUE)                \
  X(ERR_INVALID_BAUDRATE)          \
  X(ERR_INVALID_DEVICE_ID)         \
  X(ERR_DEVICE_NOT_OPEN)           \
  X(ERR_OPEN_FAILED)               \
  X(ERR_ADDRESS_NOT_CLAIMED)       \
  X(ERR_NO_CONNECTION_ESTABLISHED) \
  X(ERR_RESOURCE_IN_USE)

namespace zk::status_check {
#define ZK_TAKE(name) inline constexpr ErrJ2534 k_##name = status::name;
ZK_SHARED_STATUSES(ZK_TAKE)
#undef ZK_TAKE
}  // namespace zk::status_check

#include "j2534/j2534.h"

namespace zk::status_check {
#define ZK_COMPARE(name) static_assert(k_##name == name, #name " differs from the API header");
ZK_SHARED_STATUSES(ZK_COMPARE)
#undef ZK_COMPARE
}  // namespace zk::status_check

namespace zk::status_check {
namespace ioctl = link::ioctl;
static_assert(ioctl::kGetConfig == GET_CONFIG);
static_assert(ioctl::kSetConfig == SET_CONFIG);
static_assert(ioctl::kReadVBatt == READ_VBATT);
static_assert(ioctl::kFiveBaudInit == FIVE_BAUD_INIT);
static_assert(ioctl::kFastInit == FAST_INIT);
static_assert(ioctl::kClearTxBuffer == CLEAR_TX_BUFFER);
static_assert(ioctl::kClearRxBuffer == CLEAR_RX_BUFFER);
static_assert(ioctl::kClearPeriodicMsgs == CLEAR_PERIODIC_MSGS);
static_assert(ioctl::kClearMsgFilters == CLEAR_MSG_FILTERS);
static_assert(ioctl::kRequestConnection == REQUEST_CONNECTION);
}  // namespace zk::status_check
