// The adapter's behaviour behind the framed protocol: one `AdapterSession` per connection turns
// a request (letter and payload) into a reply (status word and data).
//
// Requests are handled through a table with one row per command letter; a letter without a row
// is answered with status 1 (not supported).
//
// A session is used by its connection's thread only. Shared, adapter-wide values come from
// `AdapterShared`, which is thread-safe.
#ifndef ZK_SIM_ADAPTER_H_
#define ZK_SIM_ADAPTER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/channel.h"
#include "sim/sim.h"
#include "sim/vehicle.h"

namespace zk::sim {

// Adapter-wide state shared by all connections.
class AdapterShared {
 public:
  AdapterShared(Identity identity, uint32_t battery_mv, VehicleState vehicle)
      : vehicle_(std::move(vehicle)), identity_(identity), battery_mv_(battery_mv) {}

  Identity identity() const;
  // The firmware version ReadVersion reports from now on (a new application was started).
  void set_fw_version(uint32_t version);
  const VehicleState& vehicle() const { return vehicle_; }
  uint32_t battery_mv() const;
  void set_battery_mv(uint32_t mv);
  void ApplyAddress(std::span<const uint8_t, 4> address);
  std::optional<std::vector<uint8_t>> applied_address() const;

 private:
  const VehicleState vehicle_;
  mutable std::mutex mu_;  // guards the fields below
  Identity identity_;
  uint32_t battery_mv_;
  std::optional<std::vector<uint8_t>> applied_address_;
};

struct Reply {
  uint16_t status = 0;
  std::vector<uint8_t> data;  // reply data after the status word
};

class AdapterSession {
 public:
  // `stopping` (may be null) ends waits early when the simulator stops.
  AdapterSession(AdapterShared* shared, const std::atomic<bool>* stopping = nullptr);

  Reply Handle(uint8_t letter, std::span<const uint8_t> payload);

  Vehicle& vehicle() { return vehicle_; }

 private:
  using Handler = Reply (AdapterSession::*)(std::span<const uint8_t>);
  struct Command {
    uint8_t letter;
    Handler handler;
  };
  static const Command kCommands[];
  using IoctlHandler = Reply (AdapterSession::*)(uint16_t channel, std::span<const uint8_t> args);
  struct IoctlRow {
    uint16_t id;
    IoctlHandler handler;
  };
  static const IoctlRow kIoctls[];

  Reply StatusOnly(std::span<const uint8_t>);
  Reply ReadVersion(std::span<const uint8_t>);
  Reply GetStatus(std::span<const uint8_t>);
  Reply SetIp(std::span<const uint8_t> payload);
  Reply Connect(std::span<const uint8_t> payload);
  Reply Disconnect(std::span<const uint8_t> payload);
  Reply ReadMsgs(std::span<const uint8_t> payload);
  Reply WriteMsgs(std::span<const uint8_t> payload);
  Reply StartPeriodic(std::span<const uint8_t> payload);
  Reply StopPeriodic(std::span<const uint8_t> payload);
  Reply StartFilter(std::span<const uint8_t> payload);
  Reply StopFilter(std::span<const uint8_t> payload);
  Reply SetProgrammingVoltage(std::span<const uint8_t> payload);
  Reply Ioctl(std::span<const uint8_t> payload);

  Reply GetConfig(uint16_t channel, std::span<const uint8_t> args);
  Reply SetConfig(uint16_t channel, std::span<const uint8_t> args);
  Reply ReadVbatt(uint16_t channel, std::span<const uint8_t> args);
  Reply FiveBaudInit(uint16_t channel, std::span<const uint8_t> args);
  Reply FastInit(uint16_t channel, std::span<const uint8_t> args);
  Reply ClearTx(uint16_t channel, std::span<const uint8_t> args);
  Reply ClearRx(uint16_t channel, std::span<const uint8_t> args);
  Reply ClearPeriodic(uint16_t channel, std::span<const uint8_t> args);
  Reply ClearFilters(uint16_t channel, std::span<const uint8_t> args);
  Reply ReadProgVoltage(uint16_t channel, std::span<const uint8_t> args);

  Channel* FindChannel(uint16_t number);
  // Whether `protocol` may be connected beside the channels already open.
  uint16_t CheckConnect(uint32_t protocol, uint32_t flags, uint32_t baud) const;
  void RunPeriodic();
  // Waits until `channel` holds `wanted` messages or `deadline` comes, sending periodic
  // messages as they fall due; wakes as soon as a message arrives.
  void WaitForMessages(Channel& channel, size_t wanted, SimClock::time_point deadline);

  AdapterShared* shared_;
  const std::atomic<bool>* stopping_;
  SimClock::time_point epoch_;
  Vehicle vehicle_;
  std::map<uint16_t, std::unique_ptr<Channel>> channels_;  // by channel number
  std::map<uint16_t, uint16_t> pin_voltage_;               // programming voltage per pin
};

// Whether four address bytes form a unicast host address an adapter may take: not 0.x.x.x, not
// loopback, not multicast or reserved, and a last field that is neither 0 nor 255.
bool IsUsableHostAddress(std::span<const uint8_t, 4> a);

}  // namespace zk::sim

#endif  // ZK_SIM_ADAPTER_H_
