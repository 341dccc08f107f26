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

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/sim.h"

namespace zk::sim {

inline constexpr uint16_t kStatusOk = 0;
inline constexpr uint16_t kStatusNotSupported = 1;
inline constexpr uint16_t kStatusInvalidMsg = 10;
inline constexpr uint16_t kStatusInvalidLength = 0x505;

// Adapter-wide state shared by all connections.
class AdapterShared {
 public:
  AdapterShared(Identity identity, uint32_t battery_mv)
      : identity_(identity), battery_mv_(battery_mv) {}

  Identity identity() const { return identity_; }
  uint32_t battery_mv() const;
  void set_battery_mv(uint32_t mv);
  void ApplyAddress(std::span<const uint8_t, 4> address);
  std::optional<std::vector<uint8_t>> applied_address() const;

 private:
  const Identity identity_;
  mutable std::mutex mu_;  // guards the fields below
  uint32_t battery_mv_;
  std::optional<std::vector<uint8_t>> applied_address_;
};

struct Reply {
  uint16_t status = kStatusOk;
  std::vector<uint8_t> data;  // reply data after the status word
};

class AdapterSession {
 public:
  explicit AdapterSession(AdapterShared* shared) : shared_(shared) {}

  Reply Handle(uint8_t letter, std::span<const uint8_t> payload);

 private:
  using Handler = Reply (AdapterSession::*)(std::span<const uint8_t>);
  struct Command {
    uint8_t letter;
    Handler handler;
  };
  static const Command kCommands[];

  Reply StatusOnly(std::span<const uint8_t>);
  Reply ReadVersion(std::span<const uint8_t>);
  Reply GetStatus(std::span<const uint8_t>);
  Reply Ioctl(std::span<const uint8_t> payload);
  Reply SetIp(std::span<const uint8_t> payload);

  AdapterShared* shared_;
};

// Whether four address bytes form a unicast host address an adapter may take: not 0.x.x.x, not
// loopback, not multicast or reserved, and a last field that is neither 0 nor 255.
bool IsUsableHostAddress(std::span<const uint8_t, 4> a);

}  // namespace zk::sim

#endif  // ZK_SIM_ADAPTER_H_
