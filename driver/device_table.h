// The driver's device table: 16 slots, the slot index being the J2534 DeviceID.
//
// An occupied slot holds its device, the key it was opened with (the adapter's address text)
// and the trace stream of that open. No two occupied slots share a key.
//
// Thread-safe: a mutex guards the slots and is held only for the few instructions of each
// member, never across network traffic. Devices are shared: a caller that looked up a device
// keeps it alive while the slot is emptied; the device then answers 8 (not connected).
#ifndef ZK_DRIVER_DEVICE_TABLE_H_
#define ZK_DRIVER_DEVICE_TABLE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/pt_device.h"
#include "driver/trace.h"
#include "platform/mutex.h"

namespace zk::driver {

class DeviceTable {
 public:
  static constexpr uint32_t kSlots = 16;
  static constexpr size_t kMaxKey = 79;

  enum class Search { kFree, kInUse, kFull };

  // Walks all slots: kInUse when one holds `key` (checked before any free slot is taken, so a
  // full table still reports kInUse), else the first free slot in *slot, else kFull.
  Search FindFree(const std::string& key, uint32_t* slot) const;

  // Fills free slot `slot`. The key is cut to kMaxKey characters.
  void Occupy(uint32_t slot, std::shared_ptr<PtDevice> device, const std::string& key,
              std::shared_ptr<TraceSink> trace);

  // Empties `slot`; returns the trace stream it held (or null).
  std::shared_ptr<TraceSink> Vacate(uint32_t slot);

  // The device of `slot`, or null when the slot is free or out of range.
  std::shared_ptr<PtDevice> Device(uint32_t slot) const;

 private:
  struct Slot {
    std::shared_ptr<PtDevice> device;  // null: the slot is free
    std::string key;                   // empty while free
    std::shared_ptr<TraceSink> trace;
  };

  mutable sync::Mutex mu_;
  std::array<Slot, kSlots> slots_ GUARDED_BY(mu_);
};

}  // namespace zk::driver

#endif  // ZK_DRIVER_DEVICE_TABLE_H_
