// A classic CAN frame as zkctl's bus commands pass it around, its conversions to and from the
// J2534 message of a CAN channel (4-byte big-endian ID, then the data; CAN_29BIT_ID marks a
// 29-bit ID), and the line of can-utils' log format (candump -l) that records it.
#ifndef ZK_TOOLS_ZKCTL_CAN_FRAME_H_
#define ZK_TOOLS_ZKCTL_CAN_FRAME_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "j2534/j2534.h"

namespace zk::ctl {

struct CanFrame {
  uint32_t id = 0;
  bool extended = false;  // a 29-bit ID
  uint8_t length = 0;     // 0 to 8
  std::array<uint8_t, 8> data{};
};

// The frame in a received message; false for a message too short to hold a CAN ID. Data beyond
// 8 bytes is not a classic CAN frame's and is left out.
bool FrameFromMessage(const PASSTHRU_MSG& m, CanFrame* frame);

// The message PassThruWriteMsgs sends for `frame` on a CAN channel.
PASSTHRU_MSG MessageFromFrame(const CanFrame& frame);
// The same written into *m: every field PassThruWriteMsgs reads (Data up to DataSize); the
// bytes of Data beyond stay as they were.
void MessageFromFrame(const CanFrame& frame, PASSTHRU_MSG* m);

// Appends the data as upper-case hexadecimal digit pairs, without separators.
void AppendHexData(const CanFrame& frame, std::string* text);

// "(SECONDS.MICROS) BUS ID#DATA\n": the ID with 3 hexadecimal digits (11-bit) or 8 (29-bit), the
// data as upper-case hexadecimal digit pairs. `timestamp_us` is the adapter's time stamp.
std::string LogLine(const CanFrame& frame, uint32_t timestamp_us, std::string_view bus);

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_CAN_FRAME_H_
