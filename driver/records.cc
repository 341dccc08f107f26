#include "driver/records.h"

#include <algorithm>

#include "devicelink/frame.h"
#include "devicelink/message_record.h"

namespace zk::driver {
namespace {

using link::GetU16;
using link::GetU32;

// Offsets of a FAST_INIT reply (status word first).
constexpr size_t kFastInitAnnounced = 4;
constexpr size_t kFastInitMessage = 8;

// Walks the `count` records of a read reply, calling visit(record, data_size) for each; false
// as soon as one does not lie within the reply.
template <typename Visit>
bool WalkRecords(std::span<const uint8_t> reply, uint32_t count, Visit visit) {
  size_t at = kReadRecordsAt;
  for (uint32_t i = 0; i < count; ++i) {
    if (reply.size() < at + link::kRxRecordHeader) return false;
    uint16_t data_size = GetU16(&reply[at + 12]);
    if (data_size > PASSTHRU_MSG_DATA_SIZE) return false;
    if (reply.size() < at + link::kRxRecordHeader + data_size) return false;
    visit(&reply[at], data_size);
    at += link::RxRecordSize(data_size);
  }
  return true;
}

void FillReceived(const uint8_t* record, uint16_t data_size, PASSTHRU_MSG* msg) {
  msg->ProtocolID = GetU32(record);
  msg->RxStatus = GetU32(record + 4);
  msg->TxFlags = 0;
  msg->Timestamp = GetU32(record + 8);
  msg->DataSize = data_size;
  // An index past the data would send an application that trusts it beyond the data.
  msg->ExtraDataIndex = std::min<uint32_t>(GetU16(record + 14), data_size);
  std::copy_n(record + link::kRxRecordHeader, data_size, msg->Data);
}

}  // namespace

size_t WriteRecordSize(uint32_t data_size) { return link::TxRecordSize(data_size); }

void AppendWriteRecord(std::vector<uint8_t>* out, const PASSTHRU_MSG& msg) {
  uint32_t size = std::min<uint32_t>(msg.DataSize, PASSTHRU_MSG_DATA_SIZE);
  link::AppendTxRecord(out, msg.ProtocolID, msg.TxFlags, static_cast<uint16_t>(msg.ExtraDataIndex),
                       {msg.Data, size});
}

size_t MessagesPerRequest(std::span<const PASSTHRU_MSG> msgs) {
  size_t used = kWriteHeader;
  size_t n = 0;
  while (n < msgs.size()) {
    size_t record = WriteRecordSize(std::min<uint32_t>(msgs[n].DataSize, PASSTHRU_MSG_DATA_SIZE));
    if (n > 0 && used + record > kMaxRequest) break;
    used += record;
    ++n;
  }
  return n;
}

bool DecodeReadReply(std::span<const uint8_t> reply, std::span<PASSTHRU_MSG> out, uint32_t* count) {
  if (reply.size() < kReadRecordsAt) return false;
  uint32_t announced = GetU16(&reply[2]);
  if (announced > out.size()) return false;
  // Everything is checked before the caller's messages are touched.
  if (!WalkRecords(reply, announced, [](const uint8_t*, uint16_t) {})) return false;
  PASSTHRU_MSG* next = out.data();
  (void)WalkRecords(reply, announced, [&next](const uint8_t* record, uint16_t data_size) {
    FillReceived(record, data_size, next++);
  });
  *count = announced;
  return true;
}

bool DecodeFastInitReply(std::span<const uint8_t> reply, bool* announced, PASSTHRU_MSG* out) {
  if (reply.size() < kFastInitAnnounced + 4) return false;
  bool has_message = GetU32(&reply[kFastInitAnnounced]) != 0;
  if (has_message && out != nullptr) {
    if (reply.size() < kFastInitMessage + link::kRxRecordHeader) return false;
    const uint8_t* record = &reply[kFastInitMessage];
    uint16_t data_size = GetU16(record + 12);
    if (data_size > PASSTHRU_MSG_DATA_SIZE ||
        reply.size() < kFastInitMessage + link::kRxRecordHeader + data_size) {
      return false;
    }
    uint32_t tx_flags = out->TxFlags;
    FillReceived(record, data_size, out);
    out->TxFlags = tx_flags;
  }
  *announced = has_message;
  return true;
}

}  // namespace zk::driver
