// The message operations, the programming voltage and the versions: one request each (a write
// that needs more room takes several), built from the J2534 arguments, and the outputs taken
// from the reply.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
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
using link::AppendField;
using link::AppendU16;
using link::AppendU32;
using link::GetU16;
using link::GetU32;
using link::Low16;

// Added to the caller's time-out so the adapter can still answer after waiting the full time
// itself.
constexpr uint32_t kReadExtraMs = 1000;
constexpr uint32_t kMaxPeriodicData = link::kMaxFrameMessage;
constexpr uint32_t kMaxFilterData = link::kMaxFrameMessage;
constexpr uint32_t kMaxFlowControlData = link::kMaxFlowControlData;
using link::kFlowControlField;
constexpr size_t kTextRoom = 80;  // the caller's version texts

// A reply with the status word and one u16 result (channel, count, message or filter ID).
constexpr size_t kIdReply = 4;
// ReadVersion's reply: status, u16 hardware type, u32 firmware version, u32 serial number.
constexpr size_t kVersionReply = 12;

// The data bytes of a caller's message, never more than the record holds.
std::span<const uint8_t> DataOf(const PASSTHRU_MSG* msg) {
  // Clamps DataSize to the record's array, so an oversized count never reads past Data.
  if (msg == nullptr) return {};
  return {msg->Data, std::min<uint32_t>(msg->DataSize, PASSTHRU_MSG_DATA_SIZE)};
}

std::string DumpOf(const PASSTHRU_MSG* msg) { return HexDump(DataOf(msg)); }

// Payload of the commands that carry a channel and one 16-bit value.
Bytes TwoWords(uint32_t first, uint32_t second) {
  // Low16 keeps the low half, so a channel ID from Connect, such as 0x00020005, is sent as channel
  // 5.
  Bytes p;
  AppendU16(&p, Low16(first));
  AppendU16(&p, Low16(second));
  return p;
}

// Read and write requests: u16 channel, u16 count, u32 time-out.
Bytes MessagesHeader(uint32_t channel_id, uint32_t count, uint32_t timeout_ms) {
  Bytes p = TwoWords(channel_id, count);
  AppendU32(&p, timeout_ms);
  return p;
}

void DumpRead(DumpText* dump, std::span<const PASSTHRU_MSG> msgs) {
  if (!dump->enabled()) return;
  for (const PASSTHRU_MSG& m : msgs) {
    dump->Add("p:%s, e:%u, rs:%s, st:%u d:%s\n", ProtocolName(m.ProtocolID), m.ExtraDataIndex,
              RxStatusText(m.ProtocolID, m.RxStatus).c_str(), m.Timestamp, DumpOf(&m).c_str());
  }
}

void DumpWritten(DumpText* dump, const PASSTHRU_MSG& m) {
  if (!dump->enabled()) return;
  dump->Add("p:%s, e:%u, tf:%s, d:%s\n", ProtocolName(m.ProtocolID), m.ExtraDataIndex,
            TxFlagsText(m.TxFlags).c_str(), DumpOf(&m).c_str());
}

// One write request of `msgs`; *accepted is the adapter's count on success.
uint32_t WriteRequest(DeviceCall* call, uint32_t channel_id, std::span<const PASSTHRU_MSG> msgs,
                      uint32_t timeout_ms, DumpText* dump, uint32_t* accepted) {
  // The header count is this batch's size, not the caller's total.
  Bytes payload = MessagesHeader(channel_id, static_cast<uint32_t>(msgs.size()), timeout_ms);
  for (const PASSTHRU_MSG& m : msgs) {
    AppendWriteRecord(&payload, m);
    DumpWritten(dump, m);
  }
  std::array<uint8_t, kIdReply> reply{};
  // The exchange waits the caller's write time-out plus the usual exchange time-out.
  uint32_t status = call->Exchange(link::cmd::kWriteMsgs, payload, reply,
                                   AddMs(timeout_ms, call->exchange_timeout_ms()));
  if (status != STATUS_NOERROR) return status;
  // The adapter cannot have sent more than it was given.
  if (!call->ReplyHolds(kIdReply) || GetU16(&reply[2]) > msgs.size()) return call->Malformed();
  *accepted = GetU16(&reply[2]);
  return STATUS_NOERROR;
}

// Each message needs between 1 and PASSTHRU_MSG_DATA_SIZE data bytes.
bool ValidToWrite(std::span<const PASSTHRU_MSG> msgs) {
  return std::all_of(msgs.begin(), msgs.end(), [](const PASSTHRU_MSG& m) {
    return m.DataSize != 0 && m.DataSize <= PASSTHRU_MSG_DATA_SIZE;
  });
}

Bytes FilterPayload(uint32_t channel_id, uint32_t filter_type, const PASSTHRU_MSG& mask,
                    const PASSTHRU_MSG& pattern, const PASSTHRU_MSG* flow_control) {
  // Layout: channel, zero word, type byte, mask size byte, flow-control field, TxFlags, then the
  // mask and pattern fields.
  bool flow = filter_type == FLOW_CONTROL_FILTER;
  Bytes p = TwoWords(channel_id, 0);
  p.push_back(static_cast<uint8_t>(filter_type));
  // The mask's size for every type: a flow-control filter's mask is the CAN ID (4 bytes).
  p.push_back(static_cast<uint8_t>(mask.DataSize));
  // For filter types other than flow control, the flow-control field is appended with no data.
  AppendField(&p, flow ? DataOf(flow_control) : std::span<const uint8_t>(), kFlowControlField);
  // A flow-control filter takes its TxFlags from the flow-control message; any other type takes
  // them from the mask.
  AppendU32(&p, flow ? flow_control->TxFlags : mask.TxFlags);
  AppendField(&p, DataOf(&mask), kMaxFilterData);
  AppendField(&p, DataOf(&pattern), kMaxFilterData);
  return p;
}

// Copies `text` into a caller's 80-character buffer.
void CopyText(char* out, const char* text) { std::snprintf(out, kTextRoom, "%s", text); }

}  // namespace

uint32_t Connect(PtDevice& device, uint32_t device_id, uint32_t protocol_id, uint32_t flags,
                 uint32_t baud_rate, uint32_t* channel_id) {
  DeviceCall call(device);
  // The request text is composed only when tracing, since it builds the flag text.
  if (call.tracing()) {
    call.Request("conn p:%s, cf:%s, b:%u", ProtocolName(protocol_id),
                 ConnectFlagsText(flags).c_str(), baud_rate);
  }
  // Checked after the request line, so the refusal is traced with it.
  if (channel_id == nullptr) return call.Refuse(ERR_NULL_PARAMETER);
  Bytes payload;
  AppendU32(&payload, protocol_id);
  AppendU32(&payload, flags);
  AppendU32(&payload, baud_rate);
  std::array<uint8_t, kIdReply> reply{};
  uint32_t status = call.Exchange(link::cmd::kConnect, payload, reply, call.exchange_timeout_ms());
  if (status != STATUS_NOERROR) return call.Failed(status);
  if (!call.ReplyHolds(kIdReply)) return call.FailedMalformed();
  *channel_id = device_id << 16 | GetU16(&reply[2]);
  call.Print("I %s %s > c:%u, %i ms\n", call.tag(), call.request(), *channel_id, call.ms());
  return STATUS_NOERROR;
}

uint32_t Disconnect(PtDevice& device, uint16_t channel) {
  DeviceCall call(device);
  call.Request("disconn c:%u", channel);
  Bytes payload;
  AppendU16(&payload, channel);
  std::array<uint8_t, 2> reply{};
  uint32_t status =
      call.Exchange(link::cmd::kDisconnect, payload, reply, call.exchange_timeout_ms());
  return status != STATUS_NOERROR ? call.Failed(status) : call.Done();
}

uint32_t ReadMsgs(PtDevice& device, uint32_t channel_id, PASSTHRU_MSG* msgs, uint32_t* num_msgs,
                  uint32_t timeout_ms) {
  DeviceCall call(device);
  // A null count is read as 0 so the request line can still be traced before the refusal.
  uint32_t wanted = num_msgs != nullptr ? *num_msgs : 0;
  // "to" is written with a Cyrillic o (D0 BE).
  call.Request("rd_msg c:%u, n:%u, t\xD0\xBE:%u", channel_id, wanted, timeout_ms);
  if (msgs == nullptr || num_msgs == nullptr) return call.Refuse(ERR_NULL_PARAMETER);
  std::array<uint8_t, kMaxReply> reply{};
  uint32_t status =
      call.Exchange(link::cmd::kReadMsgs, MessagesHeader(channel_id, wanted, timeout_ms), reply,
                    AddMs(timeout_ms, kReadExtraMs));
  *num_msgs = 0;
  // An empty buffer is traced as a warning with "te" and no messages.
  if (status == ERR_BUFFER_EMPTY) {
    call.Print("W %s %s > te n:%u, %i ms\n%s\n", call.tag(), call.request(), 0u, call.ms(), "");
    return status;
  }
  // ERR_TIMEOUT goes on, because messages read before the time-out are still delivered.
  if (status != STATUS_NOERROR && status != ERR_TIMEOUT) return call.Failed(status);
  uint32_t got = 0;
  // A time-out without a reply, or the adapter's time-out with nothing more, delivers nothing.
  bool nothing = status == ERR_TIMEOUT && call.reply_length() <= 2;
  // Clamped so a reported length past the buffer is never decoded.
  std::span<const uint8_t> received(reply.data(), std::min(call.reply_length(), kMaxReply));
  // Decoding fills at most `wanted` records and reports in `got` how many it filled.
  if (!nothing && !DecodeReadReply(received, {msgs, wanted}, &got)) {
    return call.FailedMalformed();
  }
  *num_msgs = got;
  DumpText dump(call.tracing());
  DumpRead(&dump, {msgs, got});
  // A time-out is marked in the trace line with the same Cyrillic "to" as the request.
  const char* format = status == STATUS_NOERROR ? "I %s %s > n:%u, %i ms\n%s\n"
                                                : "I %s %s > t\xD0\xBE n:%u, %i ms\n%s\n";
  call.Print(format, call.tag(), call.request(), got, call.ms(), dump.c_str());
  return status;
}

uint32_t WriteMsgs(PtDevice& device, uint32_t channel_id, const PASSTHRU_MSG* msgs,
                   uint32_t* num_msgs, uint32_t timeout_ms) {
  DeviceCall call(device);
  uint32_t count = num_msgs != nullptr ? *num_msgs : 0;
  call.Request("wr_msg c:%u, n:%u, t\xD0\xBE:%u", channel_id, count, timeout_ms);
  // A zero count is refused as a null parameter.
  if (msgs == nullptr || count == 0) return call.Refuse(ERR_NULL_PARAMETER);
  std::span<const PASSTHRU_MSG> all(msgs, count);
  if (!ValidToWrite(all)) return call.Refuse(ERR_INVALID_MSG);

  DumpText dump(call.tracing());
  uint32_t sent = 0;
  uint32_t status = STATUS_NOERROR;
  // Sends batches of MessagesPerRequest messages; with 10 messages and 4 per request, the batches
  // are 4, 4 and 2.
  for (std::span<const PASSTHRU_MSG> rest = all; !rest.empty();) {
    std::span<const PASSTHRU_MSG> batch = rest.first(MessagesPerRequest(rest));
    uint32_t accepted = 0;
    status = WriteRequest(&call, channel_id, batch, timeout_ms, &dump, &accepted);
    if (status != STATUS_NOERROR) break;
    sent += accepted;
    if (accepted < batch.size()) break;  // the rest would arrive out of order
    rest = rest.subspan(batch.size());
  }
  *num_msgs = sent;
  if (status != STATUS_NOERROR) return call.Failed(status);
  call.Print("I %s %s > n:%i, %i ms\n%s\n", call.tag(), call.request(), static_cast<int>(sent),
             call.ms(), dump.c_str());
  return STATUS_NOERROR;
}

uint32_t StartPeriodicMsg(PtDevice& device, uint32_t channel_id, const PASSTHRU_MSG* msg,
                          uint32_t* msg_id, uint32_t interval_ms) {
  DeviceCall call(device);
  if (call.tracing()) {
    call.Request("start_per_msg c:%u, d:%s, ti:%u", channel_id, DumpOf(msg).c_str(), interval_ms);
  }
  if (msg == nullptr) return call.Refuse(ERR_NULL_PARAMETER);
  // Size is checked before msg_id, so an invalid message is reported ahead of a null ID.
  if (msg->DataSize == 0 || msg->DataSize > kMaxPeriodicData) return call.Refuse(ERR_INVALID_MSG);
  if (msg_id == nullptr) return call.Refuse(ERR_NULL_PARAMETER);
  Bytes payload = TwoWords(channel_id, 0);
  AppendU32(&payload, msg->TxFlags);
  AppendU32(&payload, interval_ms);
  AppendU16(&payload, Low16(msg->DataSize));
  // The data field is two bytes wider than the largest periodic message.
  AppendField(&payload, DataOf(msg), kMaxPeriodicData + 2);
  std::array<uint8_t, kIdReply> reply{};
  uint32_t status =
      call.Exchange(link::cmd::kStartPeriodicMsg, payload, reply, call.exchange_timeout_ms());
  if (status != STATUS_NOERROR) return call.Failed(status);
  if (!call.ReplyHolds(kIdReply)) return call.FailedMalformed();
  *msg_id = GetU16(&reply[2]);
  call.Print("I %s %s> mid:%u, %i ms\n", call.tag(), call.request(), *msg_id, call.ms());
  return STATUS_NOERROR;
}

uint32_t StopPeriodicMsg(PtDevice& device, uint32_t channel_id, uint32_t msg_id) {
  DeviceCall call(device);
  call.Request("start_per_msg c :%u, mid:%u", channel_id, msg_id);
  std::array<uint8_t, 2> reply{};
  uint32_t status = call.Exchange(link::cmd::kStopPeriodicMsg, TwoWords(channel_id, msg_id), reply,
                                  call.exchange_timeout_ms());
  return status != STATUS_NOERROR ? call.Failed(status) : call.Done();
}

uint32_t StartMsgFilter(PtDevice& device, uint32_t channel_id, uint32_t filter_type,
                        const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                        const PASSTHRU_MSG* flow_control, uint32_t* filter_id) {
  DeviceCall call(device);
  // Refused before the request line is composed: the entry's request part stays empty.
  if (mask == nullptr || pattern == nullptr || mask->DataSize > kMaxFilterData ||
      pattern->DataSize > kMaxFilterData) {
    return call.Refuse(ERR_INVALID_MSG);
  }
  bool flow = filter_type == FLOW_CONTROL_FILTER;
  if (call.tracing()) {
    std::string fc = flow ? ", fc:" + DumpOf(flow_control) : "";
    call.Request("start_flt c:%u, ft:%u, fm:%s, fp:%s%s", channel_id, filter_type,
                 DumpOf(mask).c_str(), DumpOf(pattern).c_str(), fc.c_str());
  }
  // Only filter types 1 through FLOW_CONTROL_FILTER pass; this check runs after the request line,
  // so it is traced in full.
  if (filter_type == 0 || filter_type > FLOW_CONTROL_FILTER) return call.Refuse(ERR_NOT_SUPPORTED);
  // A flow-control message is required only for flow-control filters.
  if (flow && (flow_control == nullptr || flow_control->DataSize > kMaxFlowControlData)) {
    return call.Refuse(ERR_INVALID_MSG);
  }
  if (filter_id == nullptr) return call.Refuse(ERR_NULL_PARAMETER);
  std::array<uint8_t, kIdReply> reply{};
  uint32_t status =
      call.Exchange(link::cmd::kStartMsgFilter,
                    FilterPayload(channel_id, filter_type, *mask, *pattern, flow_control), reply,
                    call.exchange_timeout_ms());
  if (status != STATUS_NOERROR) return call.Failed(status);
  if (!call.ReplyHolds(kIdReply)) return call.FailedMalformed();
  *filter_id = GetU16(&reply[2]);
  return call.Done();
}

uint32_t StopMsgFilter(PtDevice& device, uint32_t channel_id, uint32_t filter_id) {
  DeviceCall call(device);
  call.Request("stop_flt c:%u, fi:%u", channel_id, filter_id);
  std::array<uint8_t, 2> reply{};
  uint32_t status = call.Exchange(link::cmd::kStopMsgFilter, TwoWords(channel_id, filter_id), reply,
                                  call.exchange_timeout_ms());
  return status != STATUS_NOERROR ? call.Failed(status) : call.Done();
}

uint32_t SetProgrammingVoltage(PtDevice& device, uint32_t pin, uint32_t voltage) {
  DeviceCall call(device);
  call.Request("set_volt pin:%u, v:%u", pin, voltage);
  std::array<uint8_t, 2> reply{};
  // Pin and voltage are both sent as their low 16 bits.
  uint32_t status = call.Exchange(link::cmd::kSetProgrammingVoltage, TwoWords(pin, voltage), reply,
                                  call.exchange_timeout_ms());
  return status != STATUS_NOERROR ? call.Failed(status) : call.Done();
}

uint32_t ReadVersion(PtDevice& device, char* firmware, char* dll, char* api) {
  DeviceCall call(device);
  call.Request("rd_ver");
  if (firmware == nullptr || dll == nullptr || api == nullptr) {
    return call.Refuse(ERR_NULL_PARAMETER);
  }
  std::array<uint8_t, kVersionReply> reply{};
  uint32_t status = call.Exchange(link::cmd::kReadVersion, {}, reply, call.exchange_timeout_ms());
  if (status != STATUS_NOERROR) return call.Failed(status);
  if (!call.ReplyHolds(kVersionReply)) return call.FailedMalformed();
  // Firmware version from offset 4, hardware type from offset 2 shown as eight hex digits, serial
  // number from offset 8; a hardware type of 0x12 prints "HW:00000012".
  std::snprintf(firmware, kTextRoom, "FW:%u;HW:%.8X;SN:%u", GetU32(&reply[4]),
                static_cast<unsigned>(GetU16(&reply[2])), GetU32(&reply[8]));
  // The DLL and API texts come from constants, not from the reply.
  CopyText(dll, kDllVersion);
  CopyText(api, kApiVersion);
  call.Print("I %s %s > ver:%s, %i ms\n", call.tag(), call.request(), firmware, call.ms());
  return STATUS_NOERROR;
}

}  // namespace zk::driver::ops
