// Message records of the driver's requests and replies, and the limits they live within.
//
// Byte order: little-endian throughout, through the helpers of devicelink/frame.h.
//
// Write record (request 'D'):  u32 ProtocolID | u32 TxFlags | u16 DataSize | u16 EDI | data |
//                              zeros up to a data area of (DataSize & ~3) + 4 bytes
// Read record (reply of 'C'):  u32 ProtocolID | u32 RxStatus | u32 Timestamp | u16 DataSize |
//                              u16 EDI | data and padding; the next record starts
//                              20 + (DataSize & ~3) bytes further on
//
// The decoders never trust a reply: they check every count, size and offset against the reply
// and the caller's room before they write anything. All functions are pure and thread-safe.
#ifndef ZK_DRIVER_RECORDS_H_
#define ZK_DRIVER_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devicelink/limits.h"
#include "j2534/j2534.h"

namespace zk::driver {

// A read reply and an ioctl reply are taken into this many bytes (status word included), and a
// write or ioctl request carries at most this many payload bytes.
inline constexpr size_t kMaxReply = link::kMaxReplyRoom;
inline constexpr size_t kMaxRequest = link::kMaxReplyRoom;
// Write request: u16 channel, u16 count, u32 time-out, then the records.
inline constexpr size_t kWriteHeader = 8;
// Offset of the first read record in a read reply (status word, u16 count).
inline constexpr size_t kReadRecordsAt = 4;

// Bytes a message with `data_size` data bytes takes in a write request: 16 + (data_size & ~3).
size_t WriteRecordSize(uint32_t data_size);

// Appends the write record of `msg` (DataSize at most PASSTHRU_MSG_DATA_SIZE; padding zeros).
void AppendWriteRecord(std::vector<uint8_t>* out, const PASSTHRU_MSG& msg);

// How many of `msgs`, from the first, fit one write request after its header (at least one:
// a single record of at most PASSTHRU_MSG_DATA_SIZE bytes always fits).
size_t MessagesPerRequest(std::span<const PASSTHRU_MSG> msgs);

// Decodes the read reply `reply` (status word first, at most kMaxReply bytes) into `out`.
// The reply is refused (false, `out` and *count untouched) when it is shorter than its count
// field, announces more messages than out.size(), holds a DataSize above
// PASSTHRU_MSG_DATA_SIZE, or ends inside a record's header or data. Otherwise the first *count
// entries of `out` hold the messages (TxFlags 0, Data beyond DataSize untouched).
[[nodiscard]] bool DecodeReadReply(std::span<const uint8_t> reply, std::span<PASSTHRU_MSG> out,
                                   uint32_t* count);

// Decodes a FAST_INIT reply (status word first). *announced tells whether it carries a response
// message: the u32 at offset 4 is non-zero. When it does and `out` is not null, out's
// ProtocolID, RxStatus, Timestamp, DataSize, ExtraDataIndex and Data are filled (TxFlags kept).
// Refused (false, nothing written) when the reply ends before a field it needs, or the
// response's DataSize exceeds PASSTHRU_MSG_DATA_SIZE.
[[nodiscard]] bool DecodeFastInitReply(std::span<const uint8_t> reply, bool* announced,
                                       PASSTHRU_MSG* out);

}  // namespace zk::driver

#endif  // ZK_DRIVER_RECORDS_H_
