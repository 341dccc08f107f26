// The adapter side of zkctl's firmware commands: which adapter answers (its normal firmware or
// its boot loader, and which boot device type), the serial-number text the update server
// expects, and the update of an image through the boot loader.
//
// Every function works on a device client of its own and closes it before it returns. Called
// from the main thread only.
#ifndef ZK_TOOLS_ZKCTL_FIRMWARE_H_
#define ZK_TOOLS_ZKCTL_FIRMWARE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "devicelink/j2534com.h"
#include "devicelink/status.h"
#include "devicelink/tcp_com.h"
#include "updater/firmware.h"

namespace zk::ctl {

// The image size the boot loader takes.
inline constexpr size_t kImageSize = 0x70000;

// Where the adapter is reached: its address (--host) and the local address of the UDP boot link
// (empty: any address).
struct AdapterAddress {
  std::string host;
  std::string udp_local;
};

// What a boot loader tells about itself (the updater's search fills it).
using BootLoaderInfo = updater::BootLoaderInfo;

// Identifies a boot loader at `address`; false when none answers.
bool IdentifyBootLoader(const AdapterAddress& address, BootLoaderInfo* info);

// One update of `image` (kImageSize bytes): restart into the boot loader when the normal
// firmware answers (the connection is then dropped without a close notice, which the restarting
// adapter would not answer, and the boot loader is asked for its identification every 200 ms
// until it answers, for at most `boot_wait_ms`), find the boot loader, write the blocks with
// `progress`, and read the new firmware version back. On failure *what names the step.
struct FlashResult {
  bool started_in_boot_loader = false;
  uint16_t boot_type = 0;
  uint32_t old_version = 0;  // 0 when the adapter started in its boot loader
  uint32_t new_version = 0;
  uint32_t hw_type = 0;
};
TErrorJ2534 FlashImage(const AdapterAddress& address, std::span<const uint8_t> image,
                       uint32_t boot_wait_ms, const link::TBootProgress& progress,
                       FlashResult* result, std::string* what);

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_FIRMWARE_H_
