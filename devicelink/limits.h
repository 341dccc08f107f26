// The adapter's fixed numbers, named once for every side of the link: the pass-thru driver, the
// device client, the boot-loader link and the simulated adapter zksim. Each line says where the
// number comes from; change it here and nowhere else.
#ifndef ZK_DEVICELINK_LIMITS_H_
#define ZK_DEVICELINK_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace zk::link {

// The TCP port the adapter listens on for framed requests; fixed in its firmware.
inline constexpr uint16_t kAdapterPort = 53983;

// The adapter's reply room: a read or ioctl reply carries at most this many payload bytes
// (status word included), and a write or ioctl request at most this many. It is the size of the
// adapter's message buffer, well under the frame's 13-bit length field.
inline constexpr size_t kMaxReplyRoom = 6000;

// The longest message that fits one bus frame: a CAN frame's 4-byte identifier and 8 data bytes
// (also the longest J1850 frame). Periodic messages and a filter's mask and pattern are limited
// to it; the filter request carries mask and pattern in fixed 12-byte fields.
inline constexpr size_t kMaxFrameMessage = 12;

// A flow-control filter's flow-control message travels in a fixed 6-byte field of the filter
// request, of which at most 5 bytes are used.
inline constexpr size_t kFlowControlField = 6;
inline constexpr size_t kMaxFlowControlData = 5;

// The longest K-line message (ISO 9141, ISO 14230) and FAST_INIT message: a 4-byte header,
// 255 data bytes and the checksum.
inline constexpr size_t kMaxKLineMessage = 260;

}  // namespace zk::link

#endif  // ZK_DEVICELINK_LIMITS_H_
