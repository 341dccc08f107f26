/*
 * A simulated J2534 channel that checks messages and sends them to the vehicle model (CAN bus or
 * K-line), filters what comes back, and queues received, looped-back and transmit-done messages
 * for the client. CAN and ISO 15765 channels attach to the vehicle's CAN bus while they exist, and
 * bus frames enter through OnCanFrame. An ISO 15765 write drives an isotp sender whose flow
 * control reaches OnIsoTpFrame during the Post, while transfer_ is set. Incoming ISO-TP is
 * reassembled per CAN id. Periodic messages are resent through Write by RunPeriodic.
 */
#include "sim/channel.h"

#include <algorithm>

#include "devicelink/limits.h"
#include "sim/j2534_defs.h"

namespace zk::sim {

namespace j = j2534;

namespace {

// Protocol families, as bits, for the parameter table.
enum Family : uint8_t {
  // Bits, so that one table row can name several families; kFamAll sets all four.
  kFamCan = 1,       // CAN
  kFamIso15765 = 2,  // ISO 15765
  kFamKLine = 4,     // ISO 9141 and ISO 14230
  kFamJ1850 = 8,     // J1850 VPW and PWM
  kFamAll = 0xF,
};

// Any protocol other than CAN, ISO 15765, ISO 9141 and ISO 14230 counts as J1850.
uint8_t FamilyOf(uint32_t protocol) {
  switch (protocol) {
    case j::kCan:
      return kFamCan;
    case j::kIso15765:
      return kFamIso15765;
    case j::kIso9141:
    case j::kIso14230:
      return kFamKLine;
    default:
      return kFamJ1850;
  }
}

// Configuration parameters, their defaults and the protocols that have them.
struct ParamRow {
  uint32_t param;
  uint32_t default_value;
  uint8_t families;
};
// The constructor copies only the rows whose families include the channel's own, so an ISO 9141
// channel gets kP1Max but not kBitSamplePoint, and Get/SetConfig answer "not supported" for the
// rest.
constexpr ParamRow kParams[] = {
    {j::kDataRate, 0, kFamAll},  // set from the baud rate at connect
    {j::kLoopback, 0, kFamAll},
    {j::kNodeAddress, 0, kFamJ1850},
    {j::kNetworkLine, 0, kFamJ1850},
    {j::kP1Max, 40, kFamKLine},
    {j::kP3Min, 110, kFamKLine},
    {j::kP4Min, 10, kFamKLine},
    {j::kW0, 300, kFamKLine},
    {j::kW1, 300, kFamKLine},
    {j::kW2, 20, kFamKLine},
    {j::kW3, 20, kFamKLine},
    {j::kW4, 50, kFamKLine},
    {j::kW5, 300, kFamKLine},
    {j::kTidle, 300, kFamKLine},
    {j::kTinil, 25, kFamKLine},
    {j::kTwup, 50, kFamKLine},
    {j::kParity, 0, kFamKLine},
    {j::kDataBits, 0, kFamKLine},
    {j::kFiveBaudMod, 0, kFamKLine},
    {j::kBitSamplePoint, 80, kFamCan | kFamIso15765},
    {j::kSyncJumpWidth, 15, kFamCan | kFamIso15765},
    {j::kIso15765Bs, 0, kFamIso15765},
    {j::kIso15765Stmin, 0, kFamIso15765},
    {j::kBsTx, 0xFFFF, kFamIso15765},
    {j::kStminTx, 0xFFFF, kFamIso15765},
    {j::kIso15765WftMax, 0, kFamIso15765},
};

// Only the first mask.size() bytes are compared under the mask: data shorter than the mask never
// matches, later bytes are ignored, and an empty mask matches anything.
bool Matches(const Filter& f, std::span<const uint8_t> data) {
  if (data.size() < f.mask.size()) return false;
  for (size_t i = 0; i < f.mask.size(); ++i) {
    if ((data[i] & f.mask[i]) != (f.pattern[i] & f.mask[i])) return false;
  }
  return true;
}

}  // namespace

// Big-endian: 0x7E0 gives 00 00 07 E0, the id prefix of CAN and ISO 15765 message data.
std::vector<uint8_t> IdBytes(uint32_t id) {
  return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
          static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
}

// Reads b[0..3] unchecked; callers pass at least four bytes.
uint32_t IdFromBytes(std::span<const uint8_t> b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

Channel::Channel(uint32_t protocol, uint32_t flags, uint32_t baud, Vehicle* vehicle,
                 SimClock::time_point epoch)
    : protocol_(protocol), connect_flags_(flags), vehicle_(vehicle), epoch_(epoch) {
  for (const ParamRow& row : kParams) {
    if (row.families & FamilyOf(protocol)) config_[row.param] = row.default_value;
  }
  // The table's zero is overwritten with the connect baud rate.
  config_[j::kDataRate] = baud;
  // Registers this pointer with the bus; the destructor removes it with Detach.
  if (IsCanBus()) vehicle_->can().Attach(this);
}

Channel::~Channel() {
  if (IsCanBus()) vehicle_->can().Detach(this);
}

bool Channel::IsCanBus() const { return protocol_ == j::kCan || protocol_ == j::kIso15765; }

uint32_t Channel::Now() const {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(SimClock::now() - epoch_).count());
}

// The lowest unused id from 1 upward: with ids {1, 2, 4} it returns 3. Zero is never handed out.
template <typename Map>
uint16_t Channel::FreeId(const Map& map) {
  uint16_t id = 1;
  while (map.count(id)) ++id;
  return id;
}

uint16_t Channel::Write(const SimMsg& msg) {
  if (msg.protocol != protocol_) return j::kErrMsgProtocolId;
  switch (protocol_) {
    case j::kCan:
      return WriteCan(msg);
    case j::kIso15765:
      return WriteIso15765(msg);
    case j::kIso9141:
    case j::kIso14230:
      return WriteKLine(msg);
    default:
      // J1850: 1 to kMaxFrameMessage bytes; only the loopback copy is produced.
      if (msg.data.empty() || msg.data.size() > link::kMaxFrameMessage) return j::kErrInvalidMsg;
      Loopback(msg);  // nothing listens on the J1850 buses
      return j::kNoError;
  }
}

uint16_t Channel::WriteCan(const SimMsg& msg) {
  // The first four bytes are the CAN id. A 29-bit flag that disagrees with the connect flags is
  // refused unless kCanIdBoth was given.
  if (msg.data.size() < 4 || msg.data.size() > link::kMaxFrameMessage) return j::kErrInvalidMsg;
  bool extended = msg.flags & j::kTxCan29BitId;
  if (extended != bool(connect_flags_ & j::kCan29BitId) && !(connect_flags_ & j::kCanIdBoth)) {
    return j::kErrInvalidMsg;
  }
  // The echo is queued before Post, so it precedes in rx_ anything queued while the frame is
  // posted.
  Loopback(msg);
  CanFrame frame{IdFromBytes(msg.data), extended, {msg.data.begin() + 4, msg.data.end()}};
  vehicle_->can().Post(std::move(frame), this);
  return j::kNoError;
}

uint16_t Channel::WriteIso15765(const SimMsg& msg) {
  // Four id bytes plus 1 to isotp::kMaxMessage payload bytes. The flow-control filter is looked up
  // by its flow bytes, which must equal the id being sent.
  if (msg.data.size() < 5 || msg.data.size() > 4 + isotp::kMaxMessage) return j::kErrInvalidMsg;
  std::span<const uint8_t> id_bytes(msg.data.data(), 4);
  const Filter* fc = FlowControlFilterFor(id_bytes, true);
  if (fc == nullptr) return j::kErrNoFlowControl;
  // The reply flow control is expected on the id in the filter's pattern.
  Transfer t{IdFromBytes(id_bytes), IdFromBytes(fc->pattern), {}, msg};
  bool extended = msg.flags & j::kTxCan29BitId;
  isotp::Frame first =
      t.sender.Start({msg.data.data() + 4, msg.data.size() - 4}, msg.flags & j::kIso15765FramePad);
  if (!t.sender.waiting()) {
    // A single frame: sent once it is on the bus, before any answer to it.
    TransmitDone(msg);
    vehicle_->can().Post(CanFrame{t.tx_id, extended, std::move(first)}, this);
    return j::kNoError;
  }
  // transfer_ is set before posting so that OnIsoTpFrame can hand the peer's flow control to this
  // sender during the Post.
  transfer_ = std::move(t);
  vehicle_->can().Post(CanFrame{transfer_->tx_id, extended, std::move(first)}, this);
  // The bus is synchronous: a transfer still waiting here got no flow control.
  bool done = !transfer_->sender.waiting();
  // The transfer never outlives the call; one left waiting reports a time-out.
  transfer_.reset();
  return done ? j::kNoError : j::kErrTimeout;
}

void Channel::TransmitDone(const SimMsg& msg) {
  // The TxDone indication carries only the four id bytes; the full message follows as a loopback
  // copy.
  Queue(SimMsg{j::kIso15765, j::kTxDone, Now(), 0, {msg.data.begin(), msg.data.begin() + 4}});
  Loopback(msg);
}

uint16_t Channel::WriteKLine(const SimMsg& msg) {
  // A K-line answer, if the vehicle gives one, passes through the filters like any received
  // message.
  if (msg.data.empty() || msg.data.size() > link::kMaxKLineMessage) return j::kErrInvalidMsg;
  Loopback(msg);
  std::optional<std::vector<uint8_t>> answer = vehicle_->kline().Request(protocol_, msg.data);
  if (answer) Receive(SimMsg{protocol_, 0, Now(), 0, std::move(*answer)});
  return j::kNoError;
}

void Channel::Loopback(const SimMsg& msg) {
  // Nothing is echoed unless kLoopback is 1. The echo is marked as transmitted, with the 29-bit
  // transmit flag turned into the receive flag.
  if (config_[j::kLoopback] == 0) return;
  SimMsg echo = msg;
  echo.flags = j::kTxMsgType | (msg.flags & j::kTxCan29BitId ? j::kRxCan29BitId : 0);
  echo.timestamp = Now();
  Queue(std::move(echo));
}

void Channel::Queue(SimMsg msg) {
  // At kMaxRxQueue the oldest message is discarded to make room.
  if (rx_.size() >= kMaxRxQueue) rx_.pop_front();  // oldest first, as a ring buffer
  rx_.push_back(std::move(msg));
  vehicle_->wakeup().Notify();
}

// A matching block filter discards the message whatever else matches; otherwise at least one
// matching pass filter is needed, so with no filters nothing is queued.
void Channel::Receive(SimMsg msg) {
  bool pass = false;
  for (const auto& [id, f] : filters_) {
    if (!Matches(f, msg.data)) continue;
    if (f.type == j::kBlockFilter) return;
    pass |= f.type == j::kPassFilter;
  }
  if (pass) Queue(std::move(msg));
}

// For sending (by_flow) the id must equal a filter's flow bytes exactly; for receiving it is
// matched against pattern and mask. The first hit in filter-id order wins.
const Filter* Channel::FlowControlFilterFor(std::span<const uint8_t> id_bytes, bool by_flow) const {
  for (const auto& [id, f] : filters_) {
    if (f.type != j::kFlowControlFilter) continue;
    if (by_flow ? std::equal(id_bytes.begin(), id_bytes.end(), f.flow.begin(), f.flow.end())
                : Matches(f, id_bytes)) {
      return &f;
    }
  }
  return nullptr;
}

void Channel::OnCanFrame(const CanFrame& frame) {
  if (protocol_ == j::kCan) {
    // CAN messages are the four id bytes followed by the frame payload.
    SimMsg msg{j::kCan, frame.extended ? j::kRxCan29BitId : 0, Now(), 0, IdBytes(frame.id)};
    msg.data.insert(msg.data.end(), frame.data.begin(), frame.data.end());
    Receive(std::move(msg));
    return;
  }
  OnIsoTpFrame(frame, frame.id);
}

void Channel::OnIsoTpFrame(const CanFrame& frame, uint32_t id) {
  // A flow control on the awaited id releases consecutive frames; TxDone is queued before the last
  // one is posted, ahead of any answer to it.
  if (transfer_ && id == transfer_->fc_id && isotp::IsFlowControl(frame.data)) {
    for (isotp::Frame& cf : transfer_->sender.OnFlowControl(frame.data)) {
      // The last frame completes the message before the peer can answer it.
      if (!transfer_->sender.waiting()) TransmitDone(transfer_->msg);
      vehicle_->can().Post(CanFrame{transfer_->tx_id, frame.extended, std::move(cf)}, this);
    }
    return;
  }
  // Otherwise a reception: it needs a flow-control filter whose pattern matches the id, and a
  // receiver is created per id on first use.
  std::vector<uint8_t> id_bytes = IdBytes(id);
  const Filter* fc = FlowControlFilterFor(id_bytes, false);
  if (fc == nullptr) return;
  isotp::Receiver& rx = receivers_[id];
  // Block size and STmin are read from the configuration at every frame and cut to 8 bits.
  uint8_t bs = static_cast<uint8_t>(config_[j::kIso15765Bs]);
  rx.SetBlockSize(bs);
  uint32_t status = frame.extended ? j::kRxCan29BitId : 0;
  auto send_flow_control = [&] {
    uint8_t st = static_cast<uint8_t>(config_[j::kIso15765Stmin]);
    // Flow control goes out on the filter's flow id, padded when the filter's tx_flags ask for it.
    vehicle_->can().Post(CanFrame{IdFromBytes(fc->flow), frame.extended,
                                  isotp::FlowControl(bs, st, fc->tx_flags & j::kIso15765FramePad)},
                         this);
  };
  // A first frame yields a start-of-message indication with only the id bytes, then flow control;
  // the end of a block yields another flow control; completion yields the id bytes plus the whole
  // message. Other events queue nothing.
  switch (rx.OnFrame(frame.data)) {
    case isotp::Receiver::Event::kFirstFrame:
      Queue(SimMsg{j::kIso15765, status | j::kStartOfMessage, Now(), 0, id_bytes});
      send_flow_control();
      break;
    case isotp::Receiver::Event::kBlockEnd:
      send_flow_control();
      break;
    case isotp::Receiver::Event::kComplete: {
      SimMsg msg{j::kIso15765, status, Now(), 0, id_bytes};
      msg.data.insert(msg.data.end(), rx.message().begin(), rx.message().end());
      Queue(std::move(msg));
      break;
    }
    default:
      break;
  }
}

uint16_t Channel::StartFilter(Filter filter, uint16_t* id) {
  if (filters_.size() >= kMaxFilters) return j::kErrExceededLimit;
  if (filter.mask.size() > link::kMaxFrameMessage || filter.pattern.size() != filter.mask.size()) {
    return j::kErrInvalidMsg;
  }
  // Flow-control filters exist only on ISO 15765, with a 4-byte mask and flow, and no two of them
  // may share a pattern or a flow id.
  if (filter.type == j::kFlowControlFilter) {
    if (protocol_ != j::kIso15765 || filter.mask.size() != 4 || filter.flow.size() != 4) {
      return j::kErrInvalidMsg;
    }
    for (const auto& [other_id, other] : filters_) {
      if (other.type == j::kFlowControlFilter &&
          (other.pattern == filter.pattern || other.flow == filter.flow)) {
        return j::kErrNotUnique;
      }
    }
  } else if (filter.type != j::kPassFilter && filter.type != j::kBlockFilter) {
    return j::kErrNotSupported;
  }
  *id = FreeId(filters_);
  filters_.emplace(*id, std::move(filter));
  return j::kNoError;
}

uint16_t Channel::StopFilter(uint16_t id) {
  return filters_.erase(id) ? j::kNoError : j::kErrInvalidFilterId;
}

uint16_t Channel::StartPeriodic(SimMsg msg, uint32_t interval_ms, uint16_t* id) {
  // The interval must lie between 5 and 65535 ms; the message is forced to the channel's protocol.
  if (interval_ms < 5 || interval_ms > 65535) return j::kErrInvalidTimeInterval;
  if (periodic_.size() >= kMaxPeriodic) return j::kErrExceededLimit;
  msg.protocol = protocol_;
  *id = FreeId(periodic_);
  periodic_.emplace(*id, Periodic{std::move(msg), interval_ms, SimClock::now()});
  RunPeriodic(SimClock::now());  // the first transmission goes out at once
  return j::kNoError;
}

uint16_t Channel::StopPeriodic(uint16_t id) {
  return periodic_.erase(id) ? j::kNoError : j::kErrInvalidMsgId;
}

void Channel::RunPeriodic(SimClock::time_point now) {
  // With a 10 ms interval and a 1 s stall, one call writes 50 messages, then the schedule restarts
  // at now + 10 ms instead of writing the remaining backlog.
  constexpr int kMaxCatchUp = 50;  // a stalled connection does not flood the queue
  for (auto& [id, p] : periodic_) {
    for (int i = 0; i < kMaxCatchUp && p.next <= now; ++i) {
      (void)Write(p.msg);
      p.next += std::chrono::milliseconds(p.interval_ms);
    }
    if (p.next <= now) p.next = now + std::chrono::milliseconds(p.interval_ms);
  }
}

// The earliest due time of all periodic messages, or nothing when there are none.
std::optional<SimClock::time_point> Channel::NextPeriodic() const {
  std::optional<SimClock::time_point> next;
  for (const auto& [id, p] : periodic_) {
    if (!next || p.next < *next) next = p.next;
  }
  return next;
}

uint16_t Channel::GetConfig(uint32_t param, uint32_t* value) const {
  auto it = config_.find(param);
  if (it == config_.end()) return j::kErrNotSupported;
  *value = it->second;
  return j::kNoError;
}

uint16_t Channel::SetConfig(uint32_t param, uint32_t value) {
  auto it = config_.find(param);
  if (it == config_.end()) return j::kErrNotSupported;
  // Only kDataRate (not zero) and kLoopback (0 or 1) are range-checked; other values are stored as
  // given.
  if (param == j::kDataRate && value == 0) return j::kErrInvalidBaudrate;
  if (param == j::kLoopback && value > 1) return j::kErrInvalidIoctlValue;
  it->second = value;
  return j::kNoError;
}

uint16_t Channel::FiveBaudInit(uint8_t address, uint8_t* key1, uint8_t* key2) {
  // Five-baud init is for the K-line protocols only; no key bytes from the vehicle means a
  // time-out.
  if (protocol_ != j::kIso9141 && protocol_ != j::kIso14230) return j::kErrInvalidIoctlId;
  auto keys = vehicle_->kline().FiveBaudInit(address);
  if (!keys) return j::kErrTimeout;
  *key1 = keys->first;
  *key2 = keys->second;
  return j::kNoError;
}

uint16_t Channel::FastInit(const SimMsg& start, std::optional<SimMsg>* response) {
  // Fast init is ISO 14230 only; the vehicle's answer comes back timestamped, bypassing the
  // filters.
  if (protocol_ != j::kIso14230) return j::kErrInvalidIoctlId;
  auto answer = vehicle_->kline().FastInit(start.data);
  if (!answer) return j::kErrTimeout;
  *response = SimMsg{protocol_, 0, Now(), 0, std::move(*answer)};
  return j::kNoError;
}

}  // namespace zk::sim
