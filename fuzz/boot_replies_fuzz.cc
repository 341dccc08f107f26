// Feeds arbitrary bytes to the boot reply checkers and checks their invariants.
// Input: byte 0 picks what the reply must match (bit 0: device type 0xFF04 or 0xFF01; bit 1:
// command 2 at request address 0x8000, else command 3 at address 0; bit 2: the driver's room of
// 1024 data bytes, else the client's 1428); byte 1 the piece size; the rest is the stream, and
// also one datagram.
#include <cstdint>
#include <cstdlib>

#include "bootlink/boot_packet.h"

namespace {

using zk::boot::BootHeader;
using zk::boot::kHeaderSize;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A packet that a checker accepted must match what was asked for and carry its checksum.
void CheckAccepted(const BootHeader& h, std::span<const uint8_t> data,
                   const zk::boot::ReplyExpectation& want, const uint8_t* header) {
  Check(h.dev_type == want.dev_type);
  Check(h.command == want.command);
  Check(h.length == data.size() && data.size() <= want.max_data);
  Check(want.request_address == 0 ||
        h.address == want.request_address + zk::boot::kReplyAddressStep);
  Check(zk::boot::PacketCrc(header, data) == h.checksum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  zk::boot::ReplyExpectation want;
  want.dev_type = (data[0] & 1) ? 0xFF04 : 0xFF01;
  want.command = (data[0] & 2) ? 2 : 3;
  want.request_address = (data[0] & 2) ? 0x8000 : 0;
  want.max_data = (data[0] & 4) ? zk::boot::kBlockSize : zk::boot::kMaxDatagramData;
  size_t piece = data[1] ? data[1] : 1;
  std::span<const uint8_t> stream(data + 2, size - 2);

  zk::boot::BootStreamParser p(want);
  size_t at = 0;
  while (at < stream.size()) {
    size_t n = std::min(piece, stream.size() - at);
    size_t used = p.Feed(stream.subspan(at, n));
    Check(used <= n);
    at += used;
    if (p.complete()) {
      // The parser holds the packet whole: its header lies just before its data.
      CheckAccepted(p.header(), p.data(), want, p.data().data() - kHeaderSize);
      p.Reset(want);
    } else {
      Check(used == n);
    }
  }

  BootHeader h;
  if (zk::boot::CheckDatagram(stream, want, &h) == zk::boot::DatagramVerdict::kOk) {
    CheckAccepted(h, stream.subspan(kHeaderSize), want, stream.data());
    Check(h.status == 0);
  }
  return 0;
}
