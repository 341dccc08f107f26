// The simulated vehicle: a CAN bus with an OBD-II engine ECU (ISO 15765, request IDs 0x7DF and
// 0x7E0, replies on 0x7E8; an engine-status frame on 0x316 every 100 ms) and a K-line engine ECU
// that answers after five-baud (ISO 9141) or fast (ISO 14230) initialisation.
//
// Everything runs synchronously on the thread of the connection that owns the vehicle: a frame
// posted on the bus is delivered to every other node before Post returns, including the frames
// the nodes send in turn (flow control, consecutive frames, replies).
#ifndef ZK_SIM_VEHICLE_H_
#define ZK_SIM_VEHICLE_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/isotp.h"
#include "sim/wakeup.h"

namespace zk::sim {

struct CanFrame {
  uint32_t id = 0;
  bool extended = false;
  std::vector<uint8_t> data;  // 0..8 bytes
};

class CanNode {
 public:
  virtual ~CanNode() = default;
  virtual void OnCanFrame(const CanFrame& frame) = 0;
};

class CanBus {
 public:
  void Attach(CanNode* node);
  void Detach(CanNode* node);
  // Sends `frame` from `from` to every other node, and everything that follows from it.
  void Post(CanFrame frame, CanNode* from);

 private:
  std::vector<CanNode*> nodes_;
  std::deque<std::pair<CanFrame, CanNode*>> queue_;
  bool pumping_ = false;
};

// What the simulated engine reports.
struct VehicleState {
  std::string vin = "1ZKSM5AE0RA123456";
  uint32_t rpm = 850;
  uint8_t speed_kmh = 0;
};

// OBD-II answers of the engine ECU to one request, or none (no answer at all).
std::optional<std::vector<uint8_t>> ObdAnswer(const VehicleState& state,
                                              const std::vector<uint8_t>& request);

class ObdCanEcu final : public CanNode {
 public:
  static constexpr uint32_t kFunctionalId = 0x7DF;
  static constexpr uint32_t kRequestId = 0x7E0;
  static constexpr uint32_t kResponseId = 0x7E8;
  // The engine-status frame the ECU broadcasts unasked, as engine ECUs do on a real bus.
  static constexpr uint32_t kBroadcastId = 0x316;
  static constexpr std::chrono::milliseconds kBroadcastInterval{100};

  ObdCanEcu(CanBus* bus, const VehicleState* state) : bus_(bus), state_(state) {}
  void OnCanFrame(const CanFrame& frame) override;
  // Posts the engine-status frame when it is due at `now`. Slots that passed while nobody ran
  // the vehicle are skipped, not caught up.
  void RunBroadcast(std::chrono::steady_clock::time_point now);
  // When the next engine-status frame is due.
  std::chrono::steady_clock::time_point next_broadcast() const { return next_broadcast_; }

 private:
  void Send(const isotp::Frame& data);
  void Answer(const std::vector<uint8_t>& request);

  CanBus* bus_;
  const VehicleState* state_;
  isotp::Receiver receiver_;
  isotp::Sender sender_;
  std::chrono::steady_clock::time_point next_broadcast_{};
  uint8_t broadcast_counter_ = 0;
};

// The K-line ECU. Messages carry a three-byte header (format, target, source) and no checksum.
class KLineEcu {
 public:
  static constexpr uint8_t kFiveBaudAddress = 0x33;
  static constexpr uint8_t kEcuAddress = 0x10;

  explicit KLineEcu(const VehicleState* state) : state_(state) {}

  // Five-baud initialisation with `address`: the two key bytes, or none when nobody answers.
  std::optional<std::pair<uint8_t, uint8_t>> FiveBaudInit(uint8_t address);
  // Fast initialisation with a StartCommunication request: the response, or none.
  std::optional<std::vector<uint8_t>> FastInit(const std::vector<uint8_t>& request);
  // A request after initialisation: the response, or none.
  std::optional<std::vector<uint8_t>> Request(uint32_t protocol, const std::vector<uint8_t>& msg);
  void Reset() { awake_ = false; }

 private:
  const VehicleState* state_;
  bool awake_ = false;
};

class Vehicle {
 public:
  Vehicle() : ecu_(&bus_, &state_), kline_(&state_) { bus_.Attach(&ecu_); }
  Vehicle(const Vehicle&) = delete;
  Vehicle& operator=(const Vehicle&) = delete;

  CanBus& can() { return bus_; }
  // Lets the ECUs send what is due at `now` on their own (the engine-status broadcast).
  void Run(std::chrono::steady_clock::time_point now) { ecu_.RunBroadcast(now); }
  // When Run next has something to send.
  std::chrono::steady_clock::time_point NextDue() const { return ecu_.next_broadcast(); }
  KLineEcu& kline() { return kline_; }
  VehicleState& state() { return state_; }
  // Signalled whenever a message reaches a receive queue of the connection.
  Wakeup& wakeup() { return wakeup_; }

 private:
  Wakeup wakeup_;
  VehicleState state_;
  CanBus bus_;
  ObdCanEcu ecu_;
  KLineEcu kline_;
};

}  // namespace zk::sim

#endif  // ZK_SIM_VEHICLE_H_
