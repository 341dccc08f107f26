// The boot loader's packets: layout, CRC-32, request encoding and the two reply checkers (a
// stream parser for TCP, a datagram check for UDP). Shared by TTcpCom, the driver and zksim.
//
// Byte order: every multi-byte field is little-endian, read and written through the helpers of
// devicelink/frame.h.
//
// Packet (request and reply alike): an 18-byte header, then N data bytes.
//   0  u16 device type        the boot device type (0xFF01, 0xFF02: UDP; 0xFF04: TCP)
//   2  u16 command            1 begin, 2 write block, 3 identification, 5 serial, 9 start
//   4  u16 data length N
//   6  u32 address            flash address of a block write, else 0; a reply to a request with
//                             a non-zero address carries that address + 0x400
//  10  u32 parameter/status   0 in every request; the boot status in a reply (0 = success)
//  14  u32 checksum           CRC-32 over bytes 0..13 followed by the N data bytes
//  18  N data bytes
//
// Nothing here does I/O, allocates per byte or throws. Not thread-safe per object.
#ifndef ZK_BOOTLINK_BOOT_PACKET_H_
#define ZK_BOOTLINK_BOOT_PACKET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zk::boot {

inline constexpr size_t kHeaderSize = 18;
inline constexpr size_t kCrcCoveredHeader = 14;  // header bytes before the checksum
inline constexpr size_t kBlockSize = 1024;
inline constexpr uint32_t kImageSize = 0x70000;  // 448 blocks
// The text of the refusal of an image of another size.
inline constexpr const char* kImageSizeText = "Error KEY size";
inline constexpr uint32_t kFlashBase = 0x8000;  // flash address of image byte 0
inline constexpr uint32_t kReplyAddressStep = 0x400;
// The UDP receive buffer: a reply datagram carries at most 1428 data bytes.
inline constexpr size_t kDatagramBufferSize = 1446;
inline constexpr size_t kMaxDatagramData = kDatagramBufferSize - kHeaderSize;

inline constexpr uint16_t kUdpBootPort = 50002;   // the boot loader's port
inline constexpr uint16_t kUdpLocalPort = 50003;  // the client's port

// Boot device types.
namespace devtype {
inline constexpr uint16_t kUdpA = 0xFF01;
inline constexpr uint16_t kUdpB = 0xFF02;
inline constexpr uint16_t kTcp = 0xFF04;
}  // namespace devtype

// Whether the boot loader of `type` is reached over UDP (0xFF01, 0xFF02).
inline bool IsUdpType(uint16_t type) { return type == devtype::kUdpA || type == devtype::kUdpB; }

// Boot commands.
namespace bootcmd {
inline constexpr uint16_t kBegin = 1;
inline constexpr uint16_t kWriteBlock = 2;
inline constexpr uint16_t kReadId = 3;
inline constexpr uint16_t kReadSerial = 5;
inline constexpr uint16_t kStartApp = 9;
}  // namespace bootcmd

// Boot statuses that the simulated boot loader and the driver name.
namespace bootstatus {
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kInvalidCmd = 1;
inline constexpr uint32_t kCountError = 6;
inline constexpr uint32_t kSectorNotBlank = 8;
inline constexpr uint32_t kSectorNotPrepared = 9;
inline constexpr uint32_t kAddrError = 13;
inline constexpr uint32_t kAddrNotMapped = 14;
}  // namespace bootstatus

// The text of a boot status: "" for 0, the names of statuses 1..19, "Error boot state" for any
// other value.
std::string bootErr(uint32_t status);

// CRC-32 of IEEE 802.3 (zlib's crc32): `crc` is the value over the bytes before `data`, 0 to
// start.
uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc = 0);

struct BootHeader {
  uint16_t dev_type = 0;
  uint16_t command = 0;
  uint16_t length = 0;  // N
  uint32_t address = 0;
  uint32_t status = 0;  // the parameter in a request
  uint32_t checksum = 0;
};

// Reads the 18 header bytes at `bytes` (which must hold at least 18).
BootHeader DecodeHeader(const uint8_t* bytes);

// The checksum a packet must carry: CRC-32 over header bytes 0..13, then `data`.
uint32_t PacketCrc(const uint8_t* header, std::span<const uint8_t> data);

// Writes a packet into *out, replacing its contents: the header of `h` (its length and checksum
// are computed from `data`; h.length and h.checksum are ignored), then `data`. Data over 65535
// bytes cannot be described by the length field: returns false and leaves *out empty.
[[nodiscard]] bool EncodePacket(const BootHeader& h, std::span<const uint8_t> data,
                                std::vector<uint8_t>* out);

// What a reply must match. A field left at its "any" value is not checked.
struct ReplyExpectation {
  bool check_dev_type = true;
  uint16_t dev_type = 0;
  bool check_command = true;
  uint16_t command = 0;
  uint32_t request_address = 0;        // 0: the reply's address is not checked
  size_t max_data = kMaxDatagramData;  // longer replies are refused, never stored
};

// --- UDP: one datagram is one reply ----------------------------------------------------------

// The checks of a reply datagram, in the order they are made.
enum class DatagramVerdict {
  kOk,
  kHeadSize,      // fewer than 18 bytes
  kDeviceType,    // another device type
  kOtherCommand,  // a reply for another command
  kPacketSize,    // the datagram's length is not N + 18 (or N exceeds max_data)
  kAddress,       // not the request's address + 0x400
  kStatus,        // a non-zero boot status (checked before the checksum)
  kCrc,           // checksum mismatch
};

// Checks `datagram` against `want`; *header gets the decoded header when it has 18 bytes. Reads
// nothing past the datagram. On kOk the data are datagram[18, 18 + N).
DatagramVerdict CheckDatagram(std::span<const uint8_t> datagram, const ReplyExpectation& want,
                              BootHeader* header);

// --- TCP: replies found in a byte stream -----------------------------------------------------

// Finds the next valid packet in a byte stream fed in pieces of any size, down to single bytes.
// A candidate packet starts at any byte whose two bytes read as the expected device type. A
// header field that does not match (device type, command, address, data length over max_data)
// drops the candidate and the scan goes on from its second byte, so a reply hidden behind stray
// bytes of any count is found. A complete packet whose checksum is wrong is dropped whole and
// the scan goes on after it.
class BootStreamParser {
 public:
  explicit BootStreamParser(const ReplyExpectation& want) : want_(want) {}

  // Forgets everything fed so far; the next packet must match `want`.
  void Reset(const ReplyExpectation& want);

  // Consumes bytes of `in` until a packet completes or the input ends; returns how many were
  // consumed. Bytes after a complete packet are left to the caller.
  size_t Feed(std::span<const uint8_t> in);

  bool complete() const { return complete_; }
  // Valid once complete().
  const BootHeader& header() const { return header_; }
  std::span<const uint8_t> data() const { return {buf_.data() + kHeaderSize, header_.length}; }
  // Packets dropped for a wrong checksum since the last Reset.
  int crc_failures() const { return crc_failures_; }

 private:
  // Examines the buffered candidate; drops what cannot start a packet.
  void Scan();
  // Whether the header bytes held so far could start a matching packet.
  bool PrefixMatches() const;
  void DropFront(size_t n);

  ReplyExpectation want_;
  std::vector<uint8_t> buf_;  // the candidate packet, from its first byte
  BootHeader header_;
  bool complete_ = false;
  int crc_failures_ = 0;
};

}  // namespace zk::boot

#endif  // ZK_BOOTLINK_BOOT_PACKET_H_
