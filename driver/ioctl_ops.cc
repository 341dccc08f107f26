// PassThruIoctl: one row per supported ioctl. Every one is a 'J' request whose payload starts
// with u16 channel, u16 IoctlID and a u32 count (or four zero bytes), then its data.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "devicelink/frame.h"
#include "devicelink/limits.h"
#include "driver/device_call.h"
#include "driver/dump_text.h"
#include "driver/names.h"
#include "driver/operations.h"
#include "driver/records.h"

namespace zk::driver::ops {
namespace {

using Bytes = std::vector<uint8_t>;
using link::AppendU16;
using link::AppendU32;
using link::GetU32;

// Two u16 words (channel, ioctl ID) and one u32 word (count or zero) make the eight header bytes.
constexpr size_t kIoctlHeader = 8;
// Each SCONFIG pair takes 8 bytes (two u32s) after the header.
constexpr uint32_t kMaxParams = (kMaxRequest - kIoctlHeader) / 8;  // 749 pairs
constexpr uint32_t kMaxBytes = kMaxRequest - kIoctlHeader;         // 5992 bytes
// A FAST_INIT start message may carry no more data than a K-line message.
constexpr uint32_t kMaxFastInitData = link::kMaxKLineMessage;
// Fixed time-outs for the slow initializations; rows with 0 use the device's exchange time-out
// instead.
constexpr uint32_t kFiveBaudMs = 5000;
constexpr uint32_t kFastInitMs = 2000;
constexpr uint32_t kRequestConnectionMs = 5000;

// Reply offsets (status word first).
constexpr size_t kConfigPairsAt = 8;
constexpr size_t kVbattAt = 8;
constexpr size_t kKeyBytesAt = 10;

// How a failed exchange of the ioctl is traced.
enum class Failure {
  kRequest,  // "E <tag> <request line> > err :<text>, <ms> ms"
  kIoctl,    // "E <tag> ioctl > err :<text>, <ms> ms"
};

class IoctlCall;
using Handler = uint32_t (*)(IoctlCall& call, const void* input, void* output);

// One table row: the ioctl ID, the function that handles it, its time-out and how its failures are
// traced.
struct IoctlRow {
  uint32_t id;
  Handler handler;
  uint32_t timeout_ms;  // 0: the device's exchange time-out
  Failure failure;
};

// One PassThruIoctl on a device, once its row is known.
class IoctlCall : public DeviceCall {
 public:
  // row_ is kept by reference; every row passed in comes from the static table kIoctls.
  IoctlCall(PtDevice& device, uint32_t channel_id, const IoctlRow& row)
      : DeviceCall(device), channel_id_(channel_id), row_(row) {}

  // The payload's first eight bytes, with `word` at offset 4.
  Bytes Header(uint32_t word) const {
    // Channel and ioctl ID are sent as their low 16 bits.
    Bytes p;
    AppendU16(&p, static_cast<uint16_t>(channel_id_));
    AppendU16(&p, static_cast<uint16_t>(row_.id));
    AppendU32(&p, word);
    return p;
  }

  // Exchanges `payload`; a failure is traced as the row says and returned.
  uint32_t Send(const Bytes& payload) {
    // FIVE_BAUD_INIT waits 5000 ms; GET_CONFIG, whose row holds 0, waits exchange_timeout_ms().
    uint32_t timeout = row_.timeout_ms != 0 ? row_.timeout_ms : exchange_timeout_ms();
    uint32_t status = Exchange(link::cmd::kIoctl, payload, reply_, timeout);
    return status != STATUS_NOERROR ? Fail(status) : STATUS_NOERROR;
  }
  uint32_t FailMalformed() { return Fail(Malformed()); }
  // Refused before anything is sent: names `status` and traces it with the row's failure line
  // (0 ms).
  uint32_t RefuseLocally(uint32_t status) { return Fail(Name(status)); }

  // The reply as received, at most its 6000 bytes.
  std::span<const uint8_t> reply() const {
    // The reported reply length can exceed the buffer, so the span is clamped to what was stored.
    return {reply_.data(), std::min(reply_length(), reply_.size())};
  }
  // Reads without a bounds check; each handler calls ReplyHolds before reading a reply offset.
  uint32_t U32At(size_t at) const { return GetU32(&reply_[at]); }

 private:
  // kRequest rows use the shared failed-request line; kIoctl rows print a shorter "ioctl" line.
  // Both return the status unchanged.
  uint32_t Fail(uint32_t status) {
    if (row_.failure == Failure::kRequest) return Failed(status);
    Print("E %s ioctl > err :%s, %i ms\n", tag(), error(), ms());
    return status;
  }

  uint32_t channel_id_;
  const IoctlRow& row_;
  // Sized for the largest reply and zeroed, so bytes past what arrived read as zero.
  std::array<uint8_t, kMaxReply> reply_{};
};

// The parameter list of GET_CONFIG and SET_CONFIG: 0 when it can be sent.
uint32_t CheckList(IoctlCall& call, const SCONFIG_LIST* list) {
  // Checks run in order: null list, zero count, null array, too many pairs. The zero-count case
  // returns before the array check, so {0, nullptr} gives ERR_NULL_PARAMETER with no trace entry.
  if (list == nullptr) return call.RefuseLocally(ERR_NULL_PARAMETER);
  if (list->NumOfParams == 0) return ERR_NULL_PARAMETER;  // refused without an entry
  if (list->ConfigPtr == nullptr) return call.RefuseLocally(ERR_NULL_PARAMETER);
  if (list->NumOfParams > kMaxParams) return call.RefuseLocally(ERR_EXCEEDED_LIMIT);
  return STATUS_NOERROR;
}

// The header word is the pair count, then each Parameter and Value as u32s; two parameters make 8
// + 16 = 24 bytes.
Bytes ListPayload(const IoctlCall& call, const SCONFIG_LIST& list) {
  Bytes p = call.Header(list.NumOfParams);
  for (const SCONFIG& c : std::span(list.ConfigPtr, list.NumOfParams)) {
    AppendU32(&p, c.Parameter);
    AppendU32(&p, c.Value);
  }
  return p;
}

void DumpParams(DumpText* dump, std::span<const SCONFIG> params) {
  if (!dump->enabled()) return;
  for (const SCONFIG& c : params) dump->Add("%s:%u\n", ParamName(c.Parameter), c.Value);
}

uint32_t GetConfig(IoctlCall& call, const void* input, void*) {
  const auto* list = static_cast<const SCONFIG_LIST*>(input);
  if (uint32_t refused = CheckList(call, list)) return refused;
  if (uint32_t status = call.Send(ListPayload(call, *list))) return status;
  uint32_t n = list->NumOfParams;
  // The reply must hold 8 + 8n bytes: with n = 3, 32 bytes. Both the Parameter and the Value of
  // each caller pair are overwritten from the reply.
  if (!call.ReplyHolds(kConfigPairsAt + size_t{8} * n)) return call.FailMalformed();
  std::span<SCONFIG> params(list->ConfigPtr, n);
  for (uint32_t i = 0; i < n; ++i) {
    params[i] = {call.U32At(kConfigPairsAt + 8 * i), call.U32At(kConfigPairsAt + 8 * i + 4)};
  }
  // Dumped after the copy, so the trace shows the values the adapter returned.
  DumpText dump(call.tracing());
  DumpParams(&dump, params);
  call.Print("I %s %s > n:%i, %i ms\n%s\n", call.tag(), call.request(), static_cast<int>(n),
             call.ms(), dump.c_str());
  return STATUS_NOERROR;
}

uint32_t SetConfig(IoctlCall& call, const void* input, void*) {
  const auto* list = static_cast<const SCONFIG_LIST*>(input);
  if (uint32_t refused = CheckList(call, list)) return refused;
  // Dumped before sending, since the values are the caller's own.
  DumpText dump(call.tracing());
  DumpParams(&dump, {list->ConfigPtr, list->NumOfParams});
  if (uint32_t status = call.Send(ListPayload(call, *list))) return status;
  call.Print("I %s %s n:%i > %i ms\n%s\n", call.tag(), call.request(),
             static_cast<int>(list->NumOfParams), call.ms(), dump.c_str());
  return STATUS_NOERROR;
}

uint32_t ReadVbatt(IoctlCall& call, const void*, void* output) {
  auto* millivolts = static_cast<uint32_t*>(output);
  if (millivolts == nullptr) return call.RefuseLocally(ERR_NULL_PARAMETER);
  // The request is the header alone with word 0.
  if (uint32_t status = call.Send(call.Header(0))) return status;
  if (!call.ReplyHolds(kVbattAt + 4)) return call.FailMalformed();
  uint32_t mv = call.U32At(kVbattAt);
  *millivolts = mv;
  // Prints volts with one decimal: 12345 mV gives "12.3".
  call.Print("I %s %s > v:%i.%i, %i ms\n", call.tag(), call.request(), static_cast<int>(mv / 1000),
             static_cast<int>(mv % 1000 / 100), call.ms());
  return STATUS_NOERROR;
}

// The input byte array of FIVE_BAUD_INIT and REQUEST_CONNECTION: 0 when it can be sent.
uint32_t CheckBytes(IoctlCall& call, const SBYTE_ARRAY* bytes) {
  if (bytes == nullptr || (bytes->NumOfBytes != 0 && bytes->BytePtr == nullptr)) {
    return call.RefuseLocally(ERR_NULL_PARAMETER);
  }
  if (bytes->NumOfBytes > kMaxBytes) return call.RefuseLocally(ERR_EXCEEDED_LIMIT);
  return STATUS_NOERROR;
}

Bytes BytesPayload(const IoctlCall& call, const SBYTE_ARRAY& bytes) {
  Bytes p = call.Header(bytes.NumOfBytes);
  if (bytes.NumOfBytes != 0) p.insert(p.end(), bytes.BytePtr, bytes.BytePtr + bytes.NumOfBytes);
  return p;
}

uint32_t FiveBaudInit(IoctlCall& call, const void* input, void* output) {
  const auto* address = static_cast<const SBYTE_ARRAY*>(input);
  auto* keys = static_cast<SBYTE_ARRAY*>(output);
  // The output is checked before the input, so a null keys buffer is refused even when the address
  // is also bad.
  if (keys == nullptr || keys->BytePtr == nullptr) return call.RefuseLocally(ERR_NULL_PARAMETER);
  if (uint32_t refused = CheckBytes(call, address)) return refused;
  if (uint32_t status = call.Send(BytesPayload(call, *address))) return status;
  // The two key bytes sit at offsets 10 and 11; exactly two bytes are written to keys->BytePtr and
  // the count is set to 2.
  if (!call.ReplyHolds(kKeyBytesAt + 2)) return call.FailMalformed();
  keys->NumOfBytes = 2;
  keys->BytePtr[0] = call.reply()[kKeyBytesAt];
  keys->BytePtr[1] = call.reply()[kKeyBytesAt + 1];
  return call.Done();
}

uint32_t RequestConnection(IoctlCall& call, const void* input, void*) {
  const auto* bytes = static_cast<const SBYTE_ARRAY*>(input);
  if (uint32_t refused = CheckBytes(call, bytes)) return refused;
  if (uint32_t status = call.Send(BytesPayload(call, *bytes))) return status;
  return call.Done();
}

Bytes FastInitPayload(const IoctlCall& call, const PASSTHRU_MSG* start) {
  // The header word is 1 when a start message follows and 0 when only the header is sent.
  Bytes p = call.Header(start != nullptr ? 1 : 0);
  if (start == nullptr) return p;
  AppendU32(&p, 0);  // the channel implies the protocol
  AppendU32(&p, start->TxFlags);
  // DataSize and ExtraDataIndex go as their low 16 bits; DataSize was bounded by kMaxFastInitData
  // before this is built.
  AppendU16(&p, static_cast<uint16_t>(start->DataSize));
  AppendU16(&p, static_cast<uint16_t>(start->ExtraDataIndex));
  p.insert(p.end(), start->Data, start->Data + start->DataSize);
  return p;
}

uint32_t FastInit(IoctlCall& call, const void* input, void* output) {
  const auto* start = static_cast<const PASSTHRU_MSG*>(input);
  auto* response = static_cast<PASSTHRU_MSG*>(output);
  if (start != nullptr && start->DataSize > kMaxFastInitData) return call.Refuse(ERR_INVALID_MSG);
  // Cleared first, so the response reads empty if the exchange or decoding fails.
  if (response != nullptr) response->DataSize = 0;
  if (uint32_t status = call.Send(FastInitPayload(call, start))) return status;
  bool announced = false;
  if (!DecodeFastInitReply(call.reply(), &announced, response)) return call.FailMalformed();
  // When the reply announces a response but the caller gave no buffer, the exchange has already
  // happened, and the status comes back without a trace entry.
  if (announced && response == nullptr) return ERR_NULL_PARAMETER;  // refused without an entry
  return call.Done();
}

// Shared by the five CLEAR_* rows: the request is the header alone with word 0.
uint32_t Clear(IoctlCall& call, const void*, void*) {
  if (uint32_t status = call.Send(call.Header(0))) return status;
  return call.Done();
}

constexpr IoctlRow kIoctls[] = {
    {GET_CONFIG, GetConfig, 0, Failure::kRequest},
    {SET_CONFIG, SetConfig, 0, Failure::kRequest},
    {READ_VBATT, ReadVbatt, 0, Failure::kRequest},
    {FIVE_BAUD_INIT, FiveBaudInit, kFiveBaudMs, Failure::kRequest},
    {FAST_INIT, FastInit, kFastInitMs, Failure::kIoctl},
    {CLEAR_TX_BUFFER, Clear, 0, Failure::kIoctl},
    {CLEAR_RX_BUFFER, Clear, 0, Failure::kIoctl},
    {CLEAR_PERIODIC_MSGS, Clear, 0, Failure::kIoctl},
    {CLEAR_MSG_FILTERS, Clear, 0, Failure::kIoctl},
    {CLEAR_FUNCT_MSG_LOOKUP_TABLE, Clear, 0, Failure::kIoctl},
    {REQUEST_CONNECTION, RequestConnection, kRequestConnectionMs, Failure::kIoctl},
};

// Linear search of the table; the first matching row wins, and an unknown ID gives nullptr.
const IoctlRow* RowOf(uint32_t ioctl_id) {
  auto it = std::find_if(std::begin(kIoctls), std::end(kIoctls),
                         [ioctl_id](const IoctlRow& row) { return row.id == ioctl_id; });
  return it == std::end(kIoctls) ? nullptr : it;
}

}  // namespace

uint32_t Ioctl(PtDevice& device, uint32_t channel_id, uint32_t ioctl_id, const void* input,
               void* output) {
  const IoctlRow* row = RowOf(ioctl_id);
  // An unknown ID has no row, so a plain DeviceCall traces the error without any request line or
  // time.
  if (row == nullptr) {
    DeviceCall call(device);
    call.Name(ERR_INVALID_IOCTL_VALUE);
    call.Print("E %s ioctl > err :%s\n", call.tag(), call.error());
    return ERR_INVALID_IOCTL_VALUE;
  }
  IoctlCall call(device, channel_id, *row);
  // The request line is composed before the handler runs, so every later failure trace can name
  // it.
  call.Request("ioctl c:%u, i:%s", channel_id, IoctlName(ioctl_id));
  return row->handler(call, input, output);
}

}  // namespace zk::driver::ops
