#include "sim/adapter.h"

#include <algorithm>
#include <thread>

#include "devicelink/frame.h"
#include "devicelink/limits.h"
#include "devicelink/message_record.h"
#include "sim/j2534_defs.h"

namespace zk::sim {

using link::AppendU16;
using link::AppendU32;
using link::ByteReader;
namespace j = j2534;

namespace {

// What GetStatus reports besides the battery voltage.
constexpr uint16_t kStatusTp = 1;
constexpr uint32_t kStatusFreeMemory = 0x8000;
// How often a wait for received messages looks whether the simulator stops.
constexpr std::chrono::milliseconds kStopPoll{20};

// A read reply carries at most this many payload bytes, status word included.
constexpr size_t kMaxReadReply = link::kMaxReplyRoom;

Reply Status(uint16_t status) { return {status, {}}; }

// A transmit record: u32 protocol, u32 tx flags, u16 size, u16 EDI, data, 1..4 padding bytes.
bool ReadTxRecord(ByteReader* r, SimMsg* m) {
  uint16_t size = 0;
  if (!r->U32(&m->protocol) || !r->U32(&m->flags) || !r->U16(&size) || !r->U16(&m->edi)) {
    return false;
  }
  return r->Bytes(size, &m->data) && r->Skip(link::RecordPadding(size));
}

bool ValidBaud(uint32_t protocol, uint32_t baud) {
  switch (protocol) {
    case j::kCan:
    case j::kIso15765:
      return baud == 125000 || baud == 250000 || baud == 500000 || baud == 1000000;
    case j::kIso9141:
    case j::kIso14230:
      return baud >= 4800 && baud <= 115200;
    case j::kJ1850Vpw:
      return baud == 10400 || baud == 41600;
    case j::kJ1850Pwm:
      return baud == 41600 || baud == 83300;
    default:
      return false;
  }
}

// Two protocols that share the same wires cannot be open together.
bool SameWires(uint32_t a, uint32_t b) {
  auto group = [](uint32_t p) {
    if (p == j::kIso9141 || p == j::kIso14230) return 1;
    if (p == j::kJ1850Vpw || p == j::kJ1850Pwm) return 2;
    return 0;
  };
  return a == b || (group(a) != 0 && group(a) == group(b));
}

bool ValidPinVoltage(uint16_t pin, uint16_t mv) {
  static constexpr uint16_t kPins[] = {0, 6, 9, 11, 12, 13, 14, 15};
  if (std::find(std::begin(kPins), std::end(kPins), pin) == std::end(kPins)) return false;
  if (mv == j::kVoltageOff) return true;
  if (mv == j::kShortToGround) return pin == 15;
  return mv >= 5000 && mv <= 20000;
}

}  // namespace

Identity AdapterShared::identity() const {
  std::lock_guard<std::mutex> lock(mu_);
  return identity_;
}

void AdapterShared::set_fw_version(uint32_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  identity_.fw_version = version;
}

uint32_t AdapterShared::battery_mv() const {
  std::lock_guard<std::mutex> lock(mu_);
  return battery_mv_;
}

void AdapterShared::set_battery_mv(uint32_t mv) {
  std::lock_guard<std::mutex> lock(mu_);
  battery_mv_ = mv;
}

void AdapterShared::ApplyAddress(std::span<const uint8_t, 4> address) {
  std::lock_guard<std::mutex> lock(mu_);
  applied_address_.emplace(address.begin(), address.end());
}

std::optional<std::vector<uint8_t>> AdapterShared::applied_address() const {
  std::lock_guard<std::mutex> lock(mu_);
  return applied_address_;
}

const AdapterSession::Command AdapterSession::kCommands[] = {
    {link::cmd::kConnect, &AdapterSession::Connect},
    {link::cmd::kDisconnect, &AdapterSession::Disconnect},
    {link::cmd::kReadMsgs, &AdapterSession::ReadMsgs},
    {link::cmd::kWriteMsgs, &AdapterSession::WriteMsgs},
    {link::cmd::kStartPeriodicMsg, &AdapterSession::StartPeriodic},
    {link::cmd::kStopPeriodicMsg, &AdapterSession::StopPeriodic},
    {link::cmd::kStartMsgFilter, &AdapterSession::StartFilter},
    {link::cmd::kStopMsgFilter, &AdapterSession::StopFilter},
    {link::cmd::kReadVersion, &AdapterSession::ReadVersion},
    {link::cmd::kIoctl, &AdapterSession::Ioctl},
    {link::cmd::kStartBoot, &AdapterSession::StatusOnly},
    {link::cmd::kGetStatus, &AdapterSession::GetStatus},
    {link::cmd::kSetProgrammingVoltage, &AdapterSession::SetProgrammingVoltage},
    {link::cmd::kHandshake, &AdapterSession::StatusOnly},
    {link::cmd::kCloseNotice, &AdapterSession::StatusOnly},
    {link::cmd::kSetIp, &AdapterSession::SetIp},
};

const AdapterSession::IoctlRow AdapterSession::kIoctls[] = {
    {j::kGetConfig, &AdapterSession::GetConfig},
    {j::kSetConfig, &AdapterSession::SetConfig},
    {j::kReadVbatt, &AdapterSession::ReadVbatt},
    {j::kFiveBaudInit, &AdapterSession::FiveBaudInit},
    {j::kFastInit, &AdapterSession::FastInit},
    {j::kClearTxBuffer, &AdapterSession::ClearTx},
    {j::kClearRxBuffer, &AdapterSession::ClearRx},
    {j::kClearPeriodicMsgs, &AdapterSession::ClearPeriodic},
    {j::kClearMsgFilters, &AdapterSession::ClearFilters},
    {j::kReadProgVoltage, &AdapterSession::ReadProgVoltage},
};

AdapterSession::AdapterSession(AdapterShared* shared, const std::atomic<bool>* stopping)
    : shared_(shared), stopping_(stopping), epoch_(SimClock::now()) {
  vehicle_.state() = shared->vehicle();
}

Reply AdapterSession::Handle(uint8_t letter, std::span<const uint8_t> payload) {
  RunPeriodic();
  for (const Command& c : kCommands) {
    if (c.letter == letter) return (this->*c.handler)(payload);
  }
  return Status(j::kErrNotSupported);
}

void AdapterSession::WaitForMessages(Channel& channel, size_t wanted,
                                     SimClock::time_point deadline) {
  Wakeup& wakeup = vehicle_.wakeup();
  for (;;) {
    uint64_t seen = wakeup.count();
    RunPeriodic();
    auto now = SimClock::now();
    if (channel.rx().size() >= wanted || now >= deadline || (stopping_ && *stopping_)) return;
    // Sleep until a message arrives, the next periodic or broadcast message is due or the
    // deadline comes, looking at the stop flag now and then.
    SimClock::time_point until = std::min({deadline, now + kStopPoll, vehicle_.NextDue()});
    for (const auto& [n, ch] : channels_) {
      if (auto due = ch->NextPeriodic()) until = std::min(until, *due);
    }
    (void)wakeup.WaitUntil(seen, until);
  }
}

void AdapterSession::RunPeriodic() {
  auto now = SimClock::now();
  for (auto& [n, ch] : channels_) ch->RunPeriodic(now);
  vehicle_.Run(now);
}

Channel* AdapterSession::FindChannel(uint16_t number) {
  auto it = channels_.find(number);
  return it == channels_.end() ? nullptr : it->second.get();
}

Reply AdapterSession::StatusOnly(std::span<const uint8_t>) { return {}; }

Reply AdapterSession::ReadVersion(std::span<const uint8_t>) {
  Identity id = shared_->identity();
  Reply r;
  AppendU16(&r.data, id.hw_type);
  AppendU32(&r.data, id.fw_version);
  AppendU32(&r.data, id.serial);
  return r;
}

Reply AdapterSession::GetStatus(std::span<const uint8_t>) {
  Reply r;
  AppendU16(&r.data, kStatusTp);
  AppendU32(&r.data, kStatusFreeMemory);
  AppendU32(&r.data, shared_->battery_mv());
  return r;
}

Reply AdapterSession::SetIp(std::span<const uint8_t> payload) {
  if (payload.size() != 4) return Status(j::kErrInvalidLength);
  std::span<const uint8_t, 4> address(payload.data(), 4);
  if (!IsUsableHostAddress(address)) return Status(j::kErrInvalidMsg);
  shared_->ApplyAddress(address);
  // Three bytes of the adapter's own, then the address as applied.
  Reply r{j::kNoError, {0, 0, 0}};
  r.data.insert(r.data.end(), address.begin(), address.end());
  return r;
}

uint16_t AdapterSession::CheckConnect(uint32_t protocol, uint32_t flags, uint32_t baud) const {
  if (protocol < j::kJ1850Vpw || protocol > j::kIso15765) return j::kErrInvalidProtocolId;
  constexpr uint32_t kKnownFlags =
      j::kCan29BitId | j::kIso9141NoChecksum | j::kCanIdBoth | j::kIso9141KLineOnly;
  if (flags & ~kKnownFlags) return j::kErrInvalidFlags;
  if (!ValidBaud(protocol, baud)) return j::kErrInvalidBaudrate;
  for (const auto& [n, ch] : channels_) {
    if (SameWires(ch->protocol(), protocol)) return j::kErrChannelInUse;
  }
  return j::kNoError;
}

Reply AdapterSession::Connect(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint32_t protocol = 0, flags = 0, baud = 0;
  if (!r.U32(&protocol) || !r.U32(&flags) || !r.U32(&baud)) return Status(j::kErrInvalidLength);
  if (uint16_t st = CheckConnect(protocol, flags, baud)) return Status(st);
  uint16_t number = 1;
  while (channels_.count(number)) ++number;
  channels_[number] = std::make_unique<Channel>(protocol, flags, baud, &vehicle_, epoch_);
  if (protocol == j::kIso9141 || protocol == j::kIso14230) vehicle_.kline().Reset();
  Reply reply;
  AppendU16(&reply.data, number);
  return reply;
}

Reply AdapterSession::Disconnect(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0;
  if (!r.U16(&ch)) return Status(j::kErrInvalidLength);
  return Status(channels_.erase(ch) ? j::kNoError : j::kErrInvalidChannelId);
}

Reply AdapterSession::ReadMsgs(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0, wanted = 0;
  uint32_t timeout = 0;
  if (!r.U16(&ch) || !r.U16(&wanted) || !r.U32(&timeout)) return Status(j::kErrInvalidLength);
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  WaitForMessages(*c, wanted, SimClock::now() + std::chrono::milliseconds(timeout));
  Reply reply;
  reply.data.resize(2);
  uint16_t n = 0;
  size_t room = kMaxReadReply - 2 - 2;
  while (n < wanted && !c->rx().empty() &&
         link::RxRecordSize(c->rx().front().data.size()) <= room) {
    const SimMsg& m = c->rx().front();
    room -= link::RxRecordSize(m.data.size());
    link::AppendRxRecord(&reply.data, m.protocol, m.flags, m.timestamp, m.edi, m.data);
    c->rx().pop_front();
    ++n;
  }
  link::PutU16(reply.data.data(), n);
  // Without a time-out the reply carries what was there; with one, fewer messages than wanted
  // mean the time-out ended the wait (unless the reply's room was the limit).
  bool room_full = n > 0 && !c->rx().empty();
  if (timeout == 0) {
    if (n == 0 && wanted > 0) reply.status = j::kErrBufferEmpty;
  } else if (n < wanted && !room_full) {
    reply.status = j::kErrTimeout;
  }
  return reply;
}

Reply AdapterSession::WriteMsgs(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0, count = 0;
  uint32_t timeout = 0;
  if (!r.U16(&ch) || !r.U16(&count) || !r.U32(&timeout)) return Status(j::kErrInvalidLength);
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  Reply reply;
  uint32_t sent = 0;
  for (; sent < count; ++sent) {
    SimMsg m;
    if (!ReadTxRecord(&r, &m)) {
      reply.status = j::kErrInvalidLength;
      break;
    }
    if (uint16_t st = c->Write(m)) {
      reply.status = st;
      break;
    }
  }
  AppendU32(&reply.data, sent);
  return reply;
}

Reply AdapterSession::StartPeriodic(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0, size = 0;
  SimMsg m;
  uint32_t interval = 0;
  if (!r.U16(&ch) || !r.Skip(2) || !r.U32(&m.flags) || !r.U32(&interval) || !r.U16(&size)) {
    return Status(j::kErrInvalidLength);
  }
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  if (size == 0 || size > link::kMaxFrameMessage) return Status(j::kErrInvalidMsg);
  if (!r.Bytes(size, &m.data)) return Status(j::kErrInvalidLength);
  uint16_t id = 0;
  if (uint16_t st = c->StartPeriodic(std::move(m), interval, &id)) return Status(st);
  Reply reply;
  AppendU16(&reply.data, id);
  return reply;
}

Reply AdapterSession::StopPeriodic(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0, id = 0;
  if (!r.U16(&ch) || !r.U16(&id)) return Status(j::kErrInvalidLength);
  Channel* c = FindChannel(ch);
  return Status(c ? c->StopPeriodic(id) : j::kErrInvalidChannelId);
}

Reply AdapterSession::StartFilter(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0;
  uint8_t size = 0;
  Filter f;
  std::vector<uint8_t> flow, mask, pattern;
  if (!r.U16(&ch) || !r.Skip(2) || !r.U8(&f.type) || !r.U8(&size) ||
      !r.Bytes(link::kFlowControlField, &flow) || !r.U32(&f.tx_flags) ||
      !r.Bytes(link::kMaxFrameMessage, &mask) || !r.Bytes(link::kMaxFrameMessage, &pattern)) {
    return Status(j::kErrInvalidLength);
  }
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  if (size > link::kMaxFrameMessage) return Status(j::kErrInvalidMsg);
  f.mask.assign(mask.begin(), mask.begin() + size);
  f.pattern.assign(pattern.begin(), pattern.begin() + size);
  if (f.type == j::kFlowControlFilter) f.flow.assign(flow.begin(), flow.begin() + 4);
  uint16_t id = 0;
  if (uint16_t st = c->StartFilter(std::move(f), &id)) return Status(st);
  Reply reply;
  AppendU16(&reply.data, id);
  return reply;
}

Reply AdapterSession::StopFilter(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0, id = 0;
  if (!r.U16(&ch) || !r.U16(&id)) return Status(j::kErrInvalidLength);
  Channel* c = FindChannel(ch);
  return Status(c ? c->StopFilter(id) : j::kErrInvalidChannelId);
}

Reply AdapterSession::SetProgrammingVoltage(std::span<const uint8_t> payload) {
  // The pin and the low 16 bits of the voltage; a 32-bit voltage field agrees in them.
  ByteReader r(payload);
  uint16_t pin = 0, mv = 0;
  if (!r.U16(&pin) || !r.U16(&mv)) return Status(j::kErrInvalidLength);
  if (!ValidPinVoltage(pin, mv)) return Status(j::kErrPinInvalid);
  pin_voltage_[pin] = mv;
  return {};
}

Reply AdapterSession::Ioctl(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  uint16_t ch = 0, id = 0;
  if (!r.U16(&ch) || !r.U16(&id)) return Status(j::kErrInvalidLength);
  for (const IoctlRow& row : kIoctls) {
    if (row.id == id) return (this->*row.handler)(ch, payload.subspan(4));
  }
  return Status(j::kErrInvalidIoctlId);
}

Reply AdapterSession::GetConfig(uint16_t ch, std::span<const uint8_t> args) {
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  ByteReader r(args);
  uint32_t n = 0;
  if (!r.U32(&n) || r.left() < size_t{n} * 8) return Status(j::kErrInvalidLength);
  Reply reply;
  AppendU16(&reply.data, ch);
  AppendU32(&reply.data, n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t param = 0, value = 0;
    (void)r.U32(&param);
    (void)r.Skip(4);
    if (uint16_t st = c->GetConfig(param, &value)) return Status(st);
    AppendU32(&reply.data, param);
    AppendU32(&reply.data, value);
  }
  return reply;
}

Reply AdapterSession::SetConfig(uint16_t ch, std::span<const uint8_t> args) {
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  ByteReader r(args);
  uint32_t n = 0;
  if (!r.U32(&n) || r.left() < size_t{n} * 8) return Status(j::kErrInvalidLength);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t param = 0, value = 0;
    (void)r.U32(&param);
    (void)r.U32(&value);
    if (uint16_t st = c->SetConfig(param, value)) return Status(st);
  }
  return {};
}

Reply AdapterSession::ReadVbatt(uint16_t ch, std::span<const uint8_t>) {
  // Reply data: channel, ioctl id, then the voltage in millivolts.
  Reply r;
  AppendU16(&r.data, ch);
  AppendU32(&r.data, j::kReadVbatt);
  AppendU32(&r.data, shared_->battery_mv());
  return r;
}

Reply AdapterSession::FiveBaudInit(uint16_t ch, std::span<const uint8_t> args) {
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  ByteReader r(args);
  uint32_t n = 0;
  uint8_t address = 0;
  if (!r.U32(&n) || n != 1 || !r.U8(&address)) return Status(j::kErrInvalidMsg);
  uint8_t k1 = 0, k2 = 0;
  if (uint16_t st = c->FiveBaudInit(address, &k1, &k2)) return Status(st);
  // Reply data: channel, ioctl id, the number of key bytes, the key bytes.
  Reply reply;
  AppendU16(&reply.data, ch);
  AppendU16(&reply.data, j::kFiveBaudInit);
  AppendU32(&reply.data, 2);
  reply.data.push_back(k1);
  reply.data.push_back(k2);
  return reply;
}

Reply AdapterSession::FastInit(uint16_t ch, std::span<const uint8_t> args) {
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  ByteReader r(args);
  uint32_t n = 0;
  SimMsg start;
  if (!r.U32(&n)) return Status(j::kErrInvalidLength);
  if (n == 1) {
    uint16_t size = 0;
    if (!r.Skip(4) || !r.U32(&start.flags) || !r.U16(&size) || !r.U16(&start.edi) ||
        !r.Bytes(size, &start.data)) {
      return Status(j::kErrInvalidLength);
    }
  }
  std::optional<SimMsg> response;
  if (uint16_t st = c->FastInit(start, &response)) return Status(st);
  Reply reply;
  AppendU16(&reply.data, ch);
  AppendU32(&reply.data, response ? 1 : 0);
  if (response) {
    AppendU32(&reply.data, response->protocol);
    AppendU32(&reply.data, response->flags);
    AppendU32(&reply.data, response->timestamp);
    AppendU16(&reply.data, static_cast<uint16_t>(response->data.size()));
    AppendU16(&reply.data, response->edi);
    reply.data.insert(reply.data.end(), response->data.begin(), response->data.end());
  }
  return reply;
}

Reply AdapterSession::ClearTx(uint16_t ch, std::span<const uint8_t>) {
  // Messages leave at once, so there is never anything to clear.
  return Status(FindChannel(ch) ? j::kNoError : j::kErrInvalidChannelId);
}

Reply AdapterSession::ClearRx(uint16_t ch, std::span<const uint8_t>) {
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  c->ClearRx();
  return {};
}

Reply AdapterSession::ClearPeriodic(uint16_t ch, std::span<const uint8_t>) {
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  c->ClearPeriodic();
  return {};
}

Reply AdapterSession::ClearFilters(uint16_t ch, std::span<const uint8_t>) {
  Channel* c = FindChannel(ch);
  if (c == nullptr) return Status(j::kErrInvalidChannelId);
  c->ClearFilters();
  return {};
}

Reply AdapterSession::ReadProgVoltage(uint16_t ch, std::span<const uint8_t>) {
  uint16_t mv = 0;
  for (const auto& [pin, v] : pin_voltage_) {
    if (v != j::kVoltageOff && v != j::kShortToGround) mv = v;
  }
  Reply r;
  AppendU16(&r.data, ch);
  AppendU32(&r.data, j::kReadProgVoltage);
  AppendU32(&r.data, mv);
  return r;
}

bool IsUsableHostAddress(std::span<const uint8_t, 4> a) {
  if (a[0] == 0 || a[0] == 127 || a[0] >= 224) return false;
  return a[3] != 0 && a[3] != 255;
}

}  // namespace zk::sim
