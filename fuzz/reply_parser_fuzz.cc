// Feeds arbitrary bytes to the reply parser in arbitrary pieces and checks its invariants.
// Input: byte 0 picks the variant (bit 0) and the request counter (bits 1..3); byte 1 the piece
// size; the rest is the stream.
#include <cstdint>
#include <cstdlib>

#include "devicelink/frame.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zk::link::ReplyParser;
  if (size < 2) return 0;
  const zk::link::Variant& v = (data[0] & 1) ? zk::link::kUpdaterVariant : zk::link::kDriverVariant;
  uint8_t counter = static_cast<uint8_t>((data[0] >> 1) % 7);
  size_t piece = data[1] ? data[1] : 1;
  std::span<const uint8_t> stream(data + 2, size - 2);

  ReplyParser p(v);
  p.Reset(counter);
  size_t at = 0;
  while (at < stream.size()) {
    size_t n = std::min(piece, stream.size() - at);
    size_t used = p.Feed(stream.subspan(at, n));
    Check(used <= n);
    at += used;
    if (p.complete()) {
      Check(p.data().size() + 2 <= v.max_reply_payload);
      uint8_t letter = v.accept_letter_bit7 ? (p.letter() & 0x7F) : p.letter();
      Check(letter >= zk::link::kFirstLetter && letter <= zk::link::kLastLetter);
      p.Reset(counter);  // look for the next reply in what is left
    } else {
      Check(used == n);
      Check(p.state() >= 0 && p.state() <= 5);
    }
  }
  return 0;
}
