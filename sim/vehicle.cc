#include "sim/vehicle.h"

#include <algorithm>

#include "sim/j2534_defs.h"

namespace zk::sim {

void CanBus::Attach(CanNode* node) { nodes_.push_back(node); }

void CanBus::Detach(CanNode* node) { std::erase(nodes_, node); }

void CanBus::Post(CanFrame frame, CanNode* from) {
  queue_.emplace_back(std::move(frame), from);
  if (pumping_) return;  // the running pump delivers it
  pumping_ = true;
  while (!queue_.empty()) {
    auto [f, sender] = std::move(queue_.front());
    queue_.pop_front();
    std::vector<CanNode*> receivers = nodes_;
    for (CanNode* n : receivers) {
      if (n != sender) n->OnCanFrame(f);
    }
  }
  pumping_ = false;
}

std::optional<std::vector<uint8_t>> ObdAnswer(const VehicleState& state,
                                              const std::vector<uint8_t>& request) {
  if (request.empty()) return std::nullopt;
  uint8_t sid = request[0];
  if (sid == 0x3E) {  // tester present; with the suppress-positive-response bit, silence
    if (request.size() >= 2 && (request[1] & 0x80) != 0) return std::nullopt;
    return std::vector<uint8_t>{0x7E, 0x00};
  }
  if (sid == 0x01 && request.size() >= 2) {
    switch (request[1]) {
      case 0x00:  // supported PIDs 01..20: 0C and 0D
        return std::vector<uint8_t>{0x41, 0x00, 0x00, 0x18, 0x00, 0x00};
      case 0x0C: {
        uint32_t v = state.rpm * 4;
        return std::vector<uint8_t>{0x41, 0x0C, static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v)};
      }
      case 0x0D:
        return std::vector<uint8_t>{0x41, 0x0D, state.speed_kmh};
      default:
        return std::nullopt;  // unsupported PIDs stay unanswered
    }
  }
  if (sid == 0x09 && request.size() >= 2 && request[1] == 0x02) {
    std::vector<uint8_t> r = {0x49, 0x02, 0x01};
    r.insert(r.end(), state.vin.begin(), state.vin.end());
    return r;
  }
  return std::vector<uint8_t>{0x7F, sid, 0x11};  // service not supported
}

void ObdCanEcu::OnCanFrame(const CanFrame& frame) {
  if (frame.extended) return;
  if (frame.id == kRequestId && isotp::IsFlowControl(frame.data)) {
    for (const isotp::Frame& cf : sender_.OnFlowControl(frame.data)) Send(cf);
    return;
  }
  if (frame.id != kRequestId && frame.id != kFunctionalId) return;
  switch (receiver_.OnFrame(frame.data)) {
    case isotp::Receiver::Event::kFirstFrame:
      Send(isotp::FlowControl(0, 0, true));
      break;
    case isotp::Receiver::Event::kComplete:
      Answer(receiver_.message());
      break;
    default:
      break;
  }
}

void ObdCanEcu::Send(const isotp::Frame& data) {
  bus_->Post(CanFrame{kResponseId, false, data}, this);
}

void ObdCanEcu::RunBroadcast(std::chrono::steady_clock::time_point now) {
  if (now < next_broadcast_) return;
  next_broadcast_ += kBroadcastInterval;
  if (next_broadcast_ <= now) next_broadcast_ = now + kBroadcastInterval;
  // Engine speed in quarter rpm (big-endian), vehicle speed, a rolling counter.
  uint32_t quarter_rpm = state_->rpm * 4;
  bus_->Post(CanFrame{kBroadcastId,
                      false,
                      {static_cast<uint8_t>(quarter_rpm >> 8), static_cast<uint8_t>(quarter_rpm),
                       state_->speed_kmh, broadcast_counter_++, 0, 0, 0, 0}},
             this);
}

void ObdCanEcu::Answer(const std::vector<uint8_t>& request) {
  std::optional<std::vector<uint8_t>> answer = ObdAnswer(*state_, request);
  if (answer) Send(sender_.Start(*answer, true));
}

std::optional<std::pair<uint8_t, uint8_t>> KLineEcu::FiveBaudInit(uint8_t address) {
  if (address != kFiveBaudAddress) return std::nullopt;
  awake_ = true;
  return std::make_pair(uint8_t{0x08}, uint8_t{0x08});
}

std::optional<std::vector<uint8_t>> KLineEcu::FastInit(const std::vector<uint8_t>& request) {
  // StartCommunication: format, target, source, 0x81.
  if (request.size() < 4 || request[3] != 0x81) return std::nullopt;
  awake_ = true;
  return std::vector<uint8_t>{0x83, request[2], kEcuAddress, 0xC1, 0xEF, 0x8F};
}

std::optional<std::vector<uint8_t>> KLineEcu::Request(uint32_t protocol,
                                                      const std::vector<uint8_t>& msg) {
  if (!awake_ || msg.size() < 4) return std::nullopt;
  std::vector<uint8_t> request(msg.begin() + 3, msg.end());
  std::optional<std::vector<uint8_t>> answer = ObdAnswer(*state_, request);
  if (!answer) return std::nullopt;
  std::vector<uint8_t> r;
  if (protocol == j2534::kIso9141) {
    r = {0x48, 0x6B, kEcuAddress};
  } else {
    r = {static_cast<uint8_t>(0x80 | answer->size()), msg[2], kEcuAddress};
  }
  r.insert(r.end(), answer->begin(), answer->end());
  return r;
}

}  // namespace zk::sim
