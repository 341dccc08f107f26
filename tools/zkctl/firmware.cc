#include "tools/zkctl/firmware.h"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <thread>

#include "bootlink/boot_packet.h"
#include "tools/zkctl/adapter.h"

namespace zk::ctl {

namespace {

constexpr uint16_t kTcpBoot = updater::kHwTypeS;

// How long the new firmware may take to answer after the boot loader started it.
constexpr int kRestartAttempts = 10;
constexpr auto kRestartPause = std::chrono::milliseconds(500);
// After the restart into the boot loader it is asked for its identification this often, each
// question waiting this long for the answer, until the boot wait has passed.
constexpr auto kBootPollInterval = std::chrono::milliseconds(200);
constexpr uint32_t kBootPollReplyMs = 150;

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

// One question to the boot loader of `type`: its identification (command 3), one attempt of
// kBootPollReplyMs. The boot link is closed again either way.
bool BootLoaderAnswers(link::TTcpCom& com, uint16_t type) {
  (void)com.BootClose();
  bool answered = false;
  if (com.BootOpen(std::stop_token(), type).ok()) {
    std::vector<uint8_t> reply;
    TErrorJ2534 st;
    if (boot::IsUdpType(type)) {
      st = com.udpSendBootCmd(boot::bootcmd::kReadId, 0, 0, {});
      if (st.ok()) st = com.udpRecivBootCmd(boot::bootcmd::kReadId, 0, kBootPollReplyMs, &reply);
    } else {
      st = com.tcpSendBootCmd(boot::bootcmd::kReadId, 0, 0, {});
      if (st.ok()) st = com.tcpRecivBootCmd(boot::bootcmd::kReadId, 0, kBootPollReplyMs, &reply);
    }
    answered = st.ok();
  }
  (void)com.BootClose();
  return answered;
}

// Waits until the boot loader of `type` answers, asking every kBootPollInterval, for at most
// `wait_ms`. The adapter needs what it needs to restart; no fixed sleep.
void AwaitBootLoader(link::TTcpCom& com, uint16_t type, uint32_t wait_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    auto asked = std::chrono::steady_clock::now();
    if (BootLoaderAnswers(com, type) || asked >= until) return;
    std::this_thread::sleep_until(std::min(asked + kBootPollInterval, until));
  }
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
    // The adapter is restarting: nothing would answer the close notice, so the connection is
    // dropped without one.
    (void)com.BootClose();
    if (!st.ok()) {
      *what = "the restart into the boot loader";
      CloseAll(com);
      return st;
    }
    AwaitBootLoader(com, first, boot_wait_ms);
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
