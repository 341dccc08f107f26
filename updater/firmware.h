// The firmware workflow: find the attached adapter and its serial number, fetch the image for
// that serial number from the update server, and write it through the adapter's boot loader.
//
// No user interface here: what the window shows comes out through the hooks of `Workflow`.
// `ReadSN` and `DownloadFirmWare` run where the caller runs them (the UI thread for the page's
// "download"); `UpdateFirmware` runs on the update task. The shared state has no lock of its own
// beyond its cells: the caller keeps a download and an update from running at the same time
// (the page's controls stay locked while either works).
#ifndef ZK_UPDATER_FIRMWARE_H_
#define ZK_UPDATER_FIRMWARE_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "devicelink/status.h"
#include "platform/http_client.h"
#include "updater/error.h"
#include "updater/state.h"

namespace zk::link {
class TTcpCom;
}

namespace zk::updater {

inline constexpr uint16_t kHwTypeZK = 0xFF01;  // boot loader over UDP
inline constexpr uint16_t kHwTypeS = 0xFF04;   // boot loader over TCP
inline constexpr uint32_t kBootWaitMs = 5000;  // from StartBoot to BootOpen
inline constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// The serial-number text: "S<n>" for 0xFF04, "ZK<n>" for 0xFF01, empty for any other type.
std::string SerialText(uint16_t hw_type, uint32_t serial);

// What a boot loader told about itself.
struct BootLoaderInfo {
  uint16_t boot_type = 0;  // the boot device type that answered (kHwTypeS TCP, kHwTypeZK UDP)
  uint32_t version = 0;    // BootAbout's identification value
  uint32_t serial = 0;
  bool link_opened = false;  // some type's BootOpen succeeded, even when its BootAbout failed
};

// The boot device types to try, `first` (the type the adapter's firmware reported) and then the
// other one; kHwTypeS first when `first` is neither.
std::array<uint16_t, 2> BootSearchOrder(uint16_t first);

// Finds the boot loader on `com` (its Host and UDP address already set): the types of
// BootSearchOrder(first) in turn, each after a BootClose. A type counts as found only when
// BootAbout answers on it too: a TCP connection alone does not tell a 0xFF04 boot loader from a
// listener that speaks the other type, and a UDP BootOpen only binds. On success the link of the
// found type stays open and `info` tells its type, identification and serial number; otherwise
// the boot link is closed and the last failure returned. `info` is filled in both cases
// (`link_opened`).
TErrorJ2534 OpenBootLoader(link::TTcpCom& com, std::stop_token context, uint16_t first,
                           BootLoaderInfo* info);

struct WorkflowHooks {
  // Percent written (0..99 while writing, at most every kProgressInterval; 100 once after a
  // successful write). Called on the thread running UpdateFirmware. May be empty.
  std::function<void(int percent)> progress;
  // `deviceSN` was just set by the ReadSN that UpdateFirmware ran itself. May be empty.
  std::function<void()> serial_known;
  // Diagnostic lines; empty means LogLine.
  std::function<void(std::string_view)> log;
};

struct WorkflowOptions {
  uint32_t boot_wait_ms = kBootWaitMs;
  // Local address of the UDP boot link (0xFF01); empty: any address.
  std::string boot_udp_local;
  // Time-outs of the download; `cancel` in it is replaced by Workflow's own flag.
  http::HttpGetOptions http;
};

// The three operations on `state`. The object holds only hooks and options; one object may
// serve the whole run. `Cancel` may be called from any thread: a running download ends with
// "error get data from server", a dial or wait in progress gives up.
class Workflow {
 public:
  Workflow(State* state, WorkflowHooks hooks, WorkflowOptions options = {});

  // Reads the serial number (and on the boot-loader path the device type) into the state.
  Error ReadSN(std::stop_token context);
  // Fetches the image for `serial` into `firmwareImage`.
  Error DownloadFirmWare(const std::string& serial);
  // Writes `firmwareImage` into the adapter. An image of another size than 0x70000 bytes fails
  // with boot::kImageSizeText before any device traffic.
  Error UpdateFirmware(std::stop_token context);

  void Cancel();

 private:
  void Log(std::string_view text) const;
  Error RestartIntoBootLoader(link::TTcpCom& com, std::stop_token context);
  Error WriteImage(link::TTcpCom& com, std::stop_token context, const std::vector<uint8_t>& image);

  State* const state_;
  const WorkflowHooks hooks_;
  const WorkflowOptions options_;
  std::atomic<bool> cancel_{false};
  std::stop_source stop_;
};

// The throttle of the progress display: true when more than kProgressInterval has passed since
// the last time it said true (or it never has), and then notes `now`.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(Clock::time_point start) : last_(start) {}
  bool Due(Clock::time_point now);

 private:
  Clock::time_point last_;
};

}  // namespace zk::updater

#endif  // ZK_UPDATER_FIRMWARE_H_
