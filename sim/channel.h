// One logical channel of the simulated adapter: a protocol on a vehicle bus with its receive
// queue, filters, periodic messages and configuration, behaving as SAE J2534-1 describes.
//
// Filters: nothing reaches the receive queue without a matching filter. On CAN and K-line
// channels a message must match a pass filter and no block filter; on ISO 15765 channels the
// flow-control filters select the peers whose segmented messages are received, and the adapter
// answers their first frames with flow control.
//
// Used by its connection's thread only.
#ifndef ZK_SIM_CHANNEL_H_
#define ZK_SIM_CHANNEL_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "sim/isotp.h"
#include "sim/vehicle.h"

namespace zk::sim {

using SimClock = std::chrono::steady_clock;

// A message as the J2534 interface sees it. `flags` holds TxFlags for messages to send and
// RxStatus for received ones.
struct SimMsg {
  uint32_t protocol = 0;
  uint32_t flags = 0;
  uint32_t timestamp = 0;
  uint16_t edi = 0;
  std::vector<uint8_t> data;
};

struct Filter {
  uint8_t type = 0;
  std::vector<uint8_t> mask;
  std::vector<uint8_t> pattern;
  std::vector<uint8_t> flow;  // flow-control filters: the CAN ID to answer with (4 bytes)
  uint32_t tx_flags = 0;
};

inline constexpr size_t kMaxFilters = 10;
inline constexpr size_t kMaxPeriodic = 10;
inline constexpr size_t kMaxRxQueue = 4096;

class Channel final : public CanNode {
 public:
  Channel(uint32_t protocol, uint32_t flags, uint32_t baud, Vehicle* vehicle,
          SimClock::time_point epoch);
  ~Channel() override;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  uint32_t protocol() const { return protocol_; }

  // Each returns a J2534 status code.
  uint16_t Write(const SimMsg& msg);
  uint16_t StartFilter(Filter filter, uint16_t* id);
  uint16_t StopFilter(uint16_t id);
  uint16_t StartPeriodic(SimMsg msg, uint32_t interval_ms, uint16_t* id);
  uint16_t StopPeriodic(uint16_t id);
  uint16_t GetConfig(uint32_t param, uint32_t* value) const;
  uint16_t SetConfig(uint32_t param, uint32_t value);
  uint16_t FiveBaudInit(uint8_t address, uint8_t* key1, uint8_t* key2);
  uint16_t FastInit(const SimMsg& start, std::optional<SimMsg>* response);

  // Sends the periodic messages that are due at `now`.
  void RunPeriodic(SimClock::time_point now);
  // When the next periodic message is due, if there is one.
  std::optional<SimClock::time_point> NextPeriodic() const;

  std::deque<SimMsg>& rx() { return rx_; }
  void ClearRx() { rx_.clear(); }
  void ClearPeriodic() { periodic_.clear(); }
  void ClearFilters() { filters_.clear(); }

  void OnCanFrame(const CanFrame& frame) override;

 private:
  struct Periodic {
    SimMsg msg;
    uint32_t interval_ms;
    SimClock::time_point next;
  };
  struct Transfer {  // an ISO 15765 message being sent, waiting for flow control
    uint32_t tx_id;
    uint32_t fc_id;
    isotp::Sender sender;
    SimMsg msg;
  };

  bool IsCanBus() const;
  uint32_t Now() const;
  uint16_t WriteCan(const SimMsg& msg);
  uint16_t WriteIso15765(const SimMsg& msg);
  uint16_t WriteKLine(const SimMsg& msg);
  void Receive(SimMsg msg);  // applies pass and block filters
  void Queue(SimMsg msg);    // queues without filtering
  void Loopback(const SimMsg& msg);
  // Reports a sent ISO 15765 message: the TX_DONE indication, and its echo with loopback on.
  void TransmitDone(const SimMsg& msg);
  void OnIsoTpFrame(const CanFrame& frame, uint32_t id);
  const Filter* FlowControlFilterFor(std::span<const uint8_t> id_bytes, bool by_flow) const;
  template <typename Map>
  static uint16_t FreeId(const Map& map);

  uint32_t protocol_;
  uint32_t connect_flags_;
  Vehicle* vehicle_;
  SimClock::time_point epoch_;
  std::map<uint32_t, uint32_t> config_;
  std::map<uint16_t, Filter> filters_;
  std::map<uint16_t, Periodic> periodic_;
  std::map<uint32_t, isotp::Receiver> receivers_;  // by sender CAN ID
  std::optional<Transfer> transfer_;
  std::deque<SimMsg> rx_;
};

// Big-endian CAN ID as J2534 places it in the first four data bytes.
std::vector<uint8_t> IdBytes(uint32_t id);
uint32_t IdFromBytes(std::span<const uint8_t> b);

}  // namespace zk::sim

#endif  // ZK_SIM_CHANNEL_H_
