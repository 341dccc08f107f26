#include "sim/adapter.h"

#include "devicelink/frame.h"

namespace zk::sim {

using link::AppendU16;
using link::AppendU32;
using link::GetU16;

namespace {
constexpr uint16_t kIoctlReadVbatt = 3;
// What GetStatus reports besides the battery voltage.
constexpr uint16_t kStatusTp = 1;
constexpr uint32_t kStatusFreeMemory = 0x8000;
}  // namespace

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
    {link::cmd::kHandshake, &AdapterSession::StatusOnly},
    {link::cmd::kCloseNotice, &AdapterSession::StatusOnly},
    {link::cmd::kStartBoot, &AdapterSession::StatusOnly},
    {link::cmd::kReadVersion, &AdapterSession::ReadVersion},
    {link::cmd::kGetStatus, &AdapterSession::GetStatus},
    {link::cmd::kIoctl, &AdapterSession::Ioctl},
    {link::cmd::kSetIp, &AdapterSession::SetIp},
};

Reply AdapterSession::Handle(uint8_t letter, std::span<const uint8_t> payload) {
  for (const Command& c : kCommands) {
    if (c.letter == letter) return (this->*c.handler)(payload);
  }
  return {kStatusNotSupported, {}};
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

Reply AdapterSession::Ioctl(std::span<const uint8_t> payload) {
  if (payload.size() < 4) return {kStatusInvalidLength, {}};
  uint16_t channel = GetU16(payload.data());
  uint16_t id = GetU16(payload.data() + 2);
  if (id != kIoctlReadVbatt) return {kStatusNotSupported, {}};
  // Reply data: channel, ioctl id, then the voltage in millivolts.
  Reply r;
  AppendU16(&r.data, channel);
  AppendU32(&r.data, id);
  AppendU32(&r.data, shared_->battery_mv());
  return r;
}

Reply AdapterSession::SetIp(std::span<const uint8_t> payload) {
  if (payload.size() != 4) return {kStatusInvalidLength, {}};
  std::span<const uint8_t, 4> address(payload.data(), 4);
  if (!IsUsableHostAddress(address)) return {kStatusInvalidMsg, {}};
  shared_->ApplyAddress(address);
  // Three bytes of the adapter's own, then the address as applied.
  Reply r{kStatusOk, {0, 0, 0}};
  r.data.insert(r.data.end(), address.begin(), address.end());
  return r;
}

bool IsUsableHostAddress(std::span<const uint8_t, 4> a) {
  if (a[0] == 0 || a[0] == 127 || a[0] >= 224) return false;
  return a[3] != 0 && a[3] != 255;
}

}  // namespace zk::sim
