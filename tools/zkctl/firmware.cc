#include "tools/zkctl/firmware.h"

#include <chrono>
#include <stop_token>
#include <thread>

#include "tools/zkctl/adapter.h"

namespace zk::ctl {

namespace {

constexpr uint16_t kTcpBoot = updater::kHwTypeS;

// How long the new firmware may take to answer after the boot loader started it.
constexpr int kRestartAttempts = 10;
constexpr auto kRestartPause = std::chrono::milliseconds(500);

void Prepare(link::TTcpCom& com, const AdapterAddress& address) {
  com.HostSet(address.host);
  if (!address.udp_local.empty()) com.BootUdpLocalSet(address.udp_local);
}

// Closes both links of `com`, as the updater does on every way out.
void CloseAll(link::TTcpCom& com) {
  (void)com.CloseCom();
  (void)com.BootClose();
}

// The firmware's version and hardware type; the framed link is closed afterwards.
TErrorJ2534 ReadFirmware(const AdapterAddress& address, uint32_t* version, uint32_t* hw,
                         uint32_t* serial) {
  link::TTcpCom com;
  Prepare(com, address);
  TErrorJ2534 st = com.OpenCom(std::stop_token());
  if (st.ok()) st = com.ReadVersion(version, hw, serial);
  CloseAll(com);
  return st;
}

}  // namespace

bool IdentifyBootLoader(const AdapterAddress& address, BootLoaderInfo* info) {
  link::TTcpCom com;
  Prepare(com, address);
  TErrorJ2534 st = updater::OpenBootLoader(com, std::stop_token(), kTcpBoot, info);
  CloseAll(com);
  return st.ok();
}

TErrorJ2534 FlashImage(const AdapterAddress& address, std::span<const uint8_t> image,
                       uint32_t boot_wait_ms, const link::TBootProgress& progress,
                       FlashResult* result, std::string* what) {
  link::TTcpCom com;
  Prepare(com, address);
  uint16_t first = kTcpBoot;  // the boot type to try first: the one the firmware reports
  TErrorJ2534 st = com.OpenCom(std::stop_token());
  if (st.ok()) {
    uint32_t serial = 0;
    st = com.ReadVersion(&result->old_version, &result->hw_type, &serial);
    if (st.ok()) {
      first = static_cast<uint16_t>(result->hw_type & 0xFFFF);
      st = com.StartBoot();
    }
    (void)com.CloseCom();
    if (!st.ok()) {
      *what = "the restart into the boot loader";
      CloseAll(com);
      return st;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(boot_wait_ms));
  } else {
    (void)com.CloseCom();
    result->started_in_boot_loader = true;
  }
  BootLoaderInfo boot;
  st = updater::OpenBootLoader(com, std::stop_token(), first, &boot);
  if (!st.ok()) {
    *what = result->started_in_boot_loader
                ? "neither the adapter's firmware nor its boot loader answered"
                : "the boot loader did not answer after the restart";
    CloseAll(com);
    return st;
  }
  result->boot_type = boot.boot_type;
  st = com.BootWriteFlash(image, progress);
  CloseAll(com);
  if (!st.ok()) {
    *what = "writing the image";
    return st;
  }
  for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
    uint32_t serial = 0;
    st = ReadFirmware(address, &result->new_version, &result->hw_type, &serial);
    if (st.ok()) return st;
    std::this_thread::sleep_for(kRestartPause);
  }
  *what = "reading the new firmware version (the image was written)";
  return st;
}

}  // namespace zk::ctl
