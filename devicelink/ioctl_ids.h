// The ioctl ids the device client sends in its 'J' requests (16-bit wire fields). They are the
// API header's numbers (include/j2534/j2534.h), which the device client cannot include (see
// devicelink/status.h); devicelink/status_api_check.cc compares each with it at compile time.
#ifndef ZK_DEVICELINK_IOCTL_IDS_H_
#define ZK_DEVICELINK_IOCTL_IDS_H_

#include <cstdint>

namespace zk::link::ioctl {

inline constexpr uint16_t kGetConfig = 0x01;
inline constexpr uint16_t kSetConfig = 0x02;
inline constexpr uint16_t kReadVBatt = 0x03;
inline constexpr uint16_t kFiveBaudInit = 0x04;
inline constexpr uint16_t kFastInit = 0x05;
inline constexpr uint16_t kClearTxBuffer = 0x07;
inline constexpr uint16_t kClearRxBuffer = 0x08;
inline constexpr uint16_t kClearPeriodicMsgs = 0x09;
inline constexpr uint16_t kClearMsgFilters = 0x0A;
inline constexpr uint16_t kRequestConnection = 0x800A;

}  // namespace zk::link::ioctl

#endif  // ZK_DEVICELINK_IOCTL_IDS_H_
