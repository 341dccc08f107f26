// The ioctl ids the device client sends in its 'J' requests, as 16-bit wire fields: the API
// header's numbers (j2534/j2534_ioctl.h, a part of j2534/j2534.h), named the device client's way.
#ifndef ZK_DEVICELINK_IOCTL_IDS_H_
#define ZK_DEVICELINK_IOCTL_IDS_H_

#include <cstdint>

#include "j2534/j2534_ioctl.h"

namespace zk::link::ioctl {

inline constexpr uint16_t kGetConfig = GET_CONFIG;
inline constexpr uint16_t kSetConfig = SET_CONFIG;
inline constexpr uint16_t kReadVBatt = READ_VBATT;
inline constexpr uint16_t kFiveBaudInit = FIVE_BAUD_INIT;
inline constexpr uint16_t kFastInit = FAST_INIT;
inline constexpr uint16_t kClearTxBuffer = CLEAR_TX_BUFFER;
inline constexpr uint16_t kClearRxBuffer = CLEAR_RX_BUFFER;
inline constexpr uint16_t kClearPeriodicMsgs = CLEAR_PERIODIC_MSGS;
inline constexpr uint16_t kClearMsgFilters = CLEAR_MSG_FILTERS;
inline constexpr uint16_t kRequestConnection = REQUEST_CONNECTION;

}  // namespace zk::link::ioctl

#endif  // ZK_DEVICELINK_IOCTL_IDS_H_
