// Message records of the framed protocol, shared by every side that speaks it.
//
// Transmit record (WriteMsgs requests, SecAcc):
//   u32 ProtocolID | u32 TxFlags | u16 DataSize | u16 EDI | data | 1..4 zero bytes
// Receive record (ReadMsgs replies):
//   u32 ProtocolID | u32 RxStatus | u32 Timestamp | u16 DataSize | u16 EDI | data | 1..4 bytes
// The padding ends each data area on the next 4-byte step after the data: a full 4 bytes when
// DataSize is a multiple of 4 (also 0). Decoding stays with each reader, whose rules differ.
#ifndef ZK_DEVICELINK_MESSAGE_RECORD_H_
#define ZK_DEVICELINK_MESSAGE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devicelink/frame.h"

namespace zk::link {

inline constexpr size_t kTxRecordHeader = 12;
inline constexpr size_t kRxRecordHeader = 16;

// Padding after `data_size` data bytes: 1 to 4.
inline size_t RecordPadding(size_t data_size) { return 4 - data_size % 4; }
inline size_t TxRecordSize(size_t data_size) {
  return kTxRecordHeader + data_size + RecordPadding(data_size);
}
inline size_t RxRecordSize(size_t data_size) {
  return kRxRecordHeader + data_size + RecordPadding(data_size);
}

// Appends a transmit record; `data` holds at most 65535 bytes.
inline void AppendTxRecord(std::vector<uint8_t>* out, uint32_t protocol, uint32_t tx_flags,
                           uint16_t edi, std::span<const uint8_t> data) {
  AppendU32(out, protocol);
  AppendU32(out, tx_flags);
  AppendU16(out, static_cast<uint16_t>(data.size()));
  AppendU16(out, edi);
  out->insert(out->end(), data.begin(), data.end());
  out->insert(out->end(), RecordPadding(data.size()), 0);
}

// Appends a receive record; `data` holds at most 65535 bytes.
inline void AppendRxRecord(std::vector<uint8_t>* out, uint32_t protocol, uint32_t rx_status,
                           uint32_t timestamp, uint16_t edi, std::span<const uint8_t> data) {
  AppendU32(out, protocol);
  AppendU32(out, rx_status);
  AppendU32(out, timestamp);
  AppendU16(out, static_cast<uint16_t>(data.size()));
  AppendU16(out, edi);
  out->insert(out->end(), data.begin(), data.end());
  out->insert(out->end(), RecordPadding(data.size()), 0);
}

}  // namespace zk::link

#endif  // ZK_DEVICELINK_MESSAGE_RECORD_H_
