#include "driver/device_table.h"

namespace zk::driver {

DeviceTable::Search DeviceTable::FindFree(const std::string& key, uint32_t* slot) const {
  sync::LockGuard lock(mu_);
  bool found_free = false;
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (slots_[i].device && slots_[i].key == key) return Search::kInUse;
    if (!slots_[i].device && !found_free) {
      found_free = true;
      *slot = i;
    }
  }
  return found_free ? Search::kFree : Search::kFull;
}

void DeviceTable::Occupy(uint32_t slot, std::shared_ptr<PtDevice> device, const std::string& key,
                         std::shared_ptr<TraceSink> trace) {
  sync::LockGuard lock(mu_);
  Slot& s = slots_.at(slot);
  s.device = std::move(device);
  s.key = key.substr(0, kMaxKey);
  s.trace = std::move(trace);
}

std::shared_ptr<TraceSink> DeviceTable::Vacate(uint32_t slot) {
  sync::LockGuard lock(mu_);
  Slot& s = slots_.at(slot);
  s.device.reset();
  s.key.clear();
  return std::move(s.trace);
}

std::shared_ptr<PtDevice> DeviceTable::Device(uint32_t slot) const {
  sync::LockGuard lock(mu_);
  return slot < kSlots ? slots_[slot].device : nullptr;
}

}  // namespace zk::driver
