#include "tools/zkctl/can_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zk::ctl {

bool FrameFromMessage(const PASSTHRU_MSG& m, CanFrame* frame) {
  uint32_t size = std::min<uint32_t>(m.DataSize, PASSTHRU_MSG_DATA_SIZE);
  if (size < 4) return false;
  frame->id = static_cast<uint32_t>(m.Data[0]) << 24 | static_cast<uint32_t>(m.Data[1]) << 16 |
              static_cast<uint32_t>(m.Data[2]) << 8 | m.Data[3];
  frame->extended = (m.RxStatus & CAN_29BIT_ID) != 0;
  frame->length = static_cast<uint8_t>(std::min<uint32_t>(size - 4, 8));
  std::copy_n(m.Data + 4, frame->length, frame->data.begin());
  return true;
}

PASSTHRU_MSG MessageFromFrame(const CanFrame& frame) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof(m));
  MessageFromFrame(frame, &m);
  return m;
}

void MessageFromFrame(const CanFrame& frame, PASSTHRU_MSG* m) {
  size_t length = std::min<size_t>(frame.length, 8);
  m->ProtocolID = CAN;
  m->RxStatus = 0;
  m->TxFlags = frame.extended ? CAN_29BIT_ID : 0;
  m->Timestamp = 0;
  m->DataSize = static_cast<uint32_t>(4 + length);
  m->ExtraDataIndex = 0;
  for (int i = 0; i < 4; ++i) m->Data[i] = static_cast<uint8_t>(frame.id >> (24 - 8 * i));
  std::copy_n(frame.data.begin(), length, m->Data + 4);
}

void AppendHexData(const CanFrame& frame, std::string* text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < std::min<size_t>(frame.length, frame.data.size()); ++i) {
    *text += kDigits[frame.data[i] >> 4];
    *text += kDigits[frame.data[i] & 0xF];
  }
}

std::string LogLine(const CanFrame& frame, uint32_t timestamp_us, std::string_view bus) {
  char head[48];
  std::snprintf(head, sizeof(head), "(%u.%06u) ", timestamp_us / 1000000, timestamp_us % 1000000);
  char id[16];
  std::snprintf(id, sizeof(id), frame.extended ? "%08X#" : "%03X#", frame.id);
  std::string line = std::string(head) + std::string(bus) + " " + id;
  AppendHexData(frame, &line);
  line += '\n';
  return line;
}

}  // namespace zk::ctl
