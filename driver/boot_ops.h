// The driver's boot extensions once the export's handle check has passed: StartBoot over the
// framed protocol, BootAbout and BootWriteFlash in boot-loader packets (bootlink/boot_packet.h)
// on the device's own TCP connection. They write no trace lines and leave the status text alone.
//
// Results: 0; a boot status s of the adapter as s - 101 (status 8 gives -93); or the library's
// own codes below (negative numbers as 32-bit values); ERR_NULL_PARAMETER (4) for a null output
// or image, before any traffic.
//
// Each call holds the device's lock for its whole run (PtDevice::Session).
#ifndef ZK_DRIVER_BOOT_OPS_H_
#define ZK_DRIVER_BOOT_OPS_H_

#include <cstdint>

#include "driver/pt_device.h"
#include "j2534/j2534.h"

namespace zk::driver::ops {

inline constexpr uint32_t kBootChecksum = static_cast<uint32_t>(-68);  // reply checksum wrong
// No reply to the request: none arrived whole (header and data) within the time-out, the
// connection closed, the data length exceeds 1024 or the device type differs. Replies to other
// requests are skipped while the time-out runs: another command, or for a block another address
// than the request's + 0x400.
inline constexpr uint32_t kBootNoReply = static_cast<uint32_t>(-70);
inline constexpr uint32_t kBootShortSend = static_cast<uint32_t>(-71);  // the request not sent
// Types 0xFF01..0xFF03: the last block was answered with status 13 (command 9 is only sent).
inline constexpr uint32_t kBootBadAddress = static_cast<uint32_t>(-88);
// A boot device type outside 0xFF01..0xFF05.
inline constexpr uint32_t kBootBadType = static_cast<uint32_t>(-98);

// 'K' with the device's exchange time-out; its outcome is ignored: returns 0.
uint32_t StartBoot(PtDevice& device);

// Boot commands 3 and 5 (4000 ms each, three attempts): *first and *second get the first four
// reply data bytes of each (0 when the reply carries fewer). *first is written once command 3
// was answered, also with a non-zero status.
uint32_t BootAbout(PtDevice& device, uint32_t boot_dev_type, uint32_t* first, uint32_t* second);

// Writes the 0x70000-byte image at `image`: command 3, command 1, 448 blocks of 1024 bytes at
// 0x8000 + offset (progress, if given, called with offset * 100 / 0x70000 after each accepted
// block) and command 9, which is awaited for types 0xFF04 and 0xFF05 and only sent for 0xFF01 to
// 0xFF03. A type outside 0xFF01..0xFF05 is refused with kBootBadType before anything is sent.
// Command 9 goes out only after every block was accepted (status 0, or 13 naming the next
// block); any other outcome of a block returns its code at once.
uint32_t BootWriteFlash(PtDevice& device, uint32_t boot_dev_type, const uint8_t* image,
                        BootProgressFn progress);

}  // namespace zk::driver::ops

#endif  // ZK_DRIVER_BOOT_OPS_H_
