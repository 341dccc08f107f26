// The adapter's framed request/reply protocol: byte order, request frames, the packet counter
// and an incremental reply parser.
//
// Byte order: every multi-byte number on the wire is little-endian. All reads and writes of
// numbers go through the Put/Get helpers below; nothing casts pointers to wider types.
//
// Request:  55 | letter | u16 (counter << 13 | N) | N payload bytes | 00
// Reply:    55 | letter | u16 (counter+1 << 13 | M) | u16 status | M-2 data bytes | any byte
//
// The two clients of the protocol differ only in the parameters of `Variant`; both use this
// one codec.
#ifndef ZK_DEVICELINK_FRAME_H_
#define ZK_DEVICELINK_FRAME_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zk::link {

// --- Little-endian helpers -------------------------------------------------------------------

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void AppendU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads little-endian fields from a received payload, front to back, never past its end.
// One rule for a short read: a field that needs more bytes than are left takes what is left, so
// the reader is then exhausted; a number reads as 0, `Bytes` yields the bytes that were left,
// and the call returns false. Callers that refuse a short payload test the result; callers that
// take a missing field as 0 use the value forms.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  [[nodiscard]] bool U8(uint8_t* v) {
    const uint8_t* p = nullptr;
    bool ok = Take(1, &p);
    *v = ok ? p[0] : 0;
    return ok;
  }
  [[nodiscard]] bool U16(uint16_t* v) {
    const uint8_t* p = nullptr;
    bool ok = Take(2, &p);
    *v = ok ? GetU16(p) : 0;
    return ok;
  }
  [[nodiscard]] bool U32(uint32_t* v) {
    const uint8_t* p = nullptr;
    bool ok = Take(4, &p);
    *v = ok ? GetU32(p) : 0;
    return ok;
  }
  // Replaces *v with the next `n` bytes (or with those left).
  [[nodiscard]] bool Bytes(size_t n, std::vector<uint8_t>* v) {
    const uint8_t* p = nullptr;
    size_t have = std::min(n, left());
    bool ok = Take(n, &p);
    v->assign(p, p + have);
    return ok;
  }
  [[nodiscard]] bool Skip(size_t n) {
    const uint8_t* p = nullptr;
    return Take(n, &p);
  }

  // Value forms: a missing field reads as 0.
  uint16_t U16() {
    uint16_t v = 0;
    (void)U16(&v);
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    (void)U32(&v);
    return v;
  }

  size_t left() const { return data_.size() - pos_; }

 private:
  // Sets *at to the next byte and moves past `n` bytes; when fewer are left, moves to the end
  // and returns false.
  bool Take(size_t n, const uint8_t** at) {
    *at = data_.data() + pos_;
    if (left() < n) {
      pos_ = data_.size();
      return false;
    }
    pos_ += n;
    return true;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// The low 16 bits of a caller's 32-bit value, for the wire's 16-bit fields.
inline uint16_t Low16(uint32_t v) { return static_cast<uint16_t>(v); }
// Appends `data` as a fixed field of `width` bytes: zeros fill the rest, and bytes beyond `width`
// are left out (callers that must refuse longer data check the size first).
inline void AppendField(std::vector<uint8_t>* out, std::span<const uint8_t> data, size_t width) {
  size_t n = std::min(data.size(), width);
  out->insert(out->end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  out->insert(out->end(), width - n, 0);
}

// --- Frame constants -------------------------------------------------------------------------

inline constexpr uint8_t kStartByte = 0x55;
inline constexpr uint8_t kTrailByte = 0x00;
inline constexpr size_t kHeaderSize = 4;  // start, letter, length word
// The length word carries the counter in its top 3 bits and the payload length in its low 13.
inline constexpr unsigned kCounterShift = 13;
inline constexpr uint16_t kLengthMask = 0x1FFF;
inline constexpr size_t kMaxPayload = kLengthMask;  // 13-bit length field
inline constexpr uint8_t kFirstLetter = 0x41;       // 'A'
inline constexpr uint8_t kLastLetter = 0x5B;        // '['
inline constexpr uint8_t kMaxCounter = 6;           // requests carry 0..6, replies 1..7

// Command letters.
namespace cmd {
inline constexpr uint8_t kConnect = 'A';
inline constexpr uint8_t kDisconnect = 'B';
inline constexpr uint8_t kReadMsgs = 'C';
inline constexpr uint8_t kWriteMsgs = 'D';
inline constexpr uint8_t kStartPeriodicMsg = 'E';
inline constexpr uint8_t kStopPeriodicMsg = 'F';
inline constexpr uint8_t kStartMsgFilter = 'G';
inline constexpr uint8_t kStopMsgFilter = 'H';
inline constexpr uint8_t kReadVersion = 'I';
inline constexpr uint8_t kIoctl = 'J';
inline constexpr uint8_t kStartBoot = 'K';
inline constexpr uint8_t kGetStatus = 'L';
inline constexpr uint8_t kSecAcc = 'M';
inline constexpr uint8_t kSetProgrammingVoltage = 'S';
inline constexpr uint8_t kHandshake = 'T';
inline constexpr uint8_t kCloseNotice = 'U';
inline constexpr uint8_t kLvConnect = 'V';
inline constexpr uint8_t kEmuAlloc = 'X';
inline constexpr uint8_t kEmuFree = 'Y';
inline constexpr uint8_t kEmuWrite = 'Z';
inline constexpr uint8_t kSetIp = '[';
}  // namespace cmd

// What distinguishes the two clients of the protocol.
struct Variant {
  uint8_t counter_step;      // counter increment after a complete reply
  bool accept_letter_bit7;   // whether a reply letter may carry bit 7
  size_t max_reply_payload;  // largest accepted M (status word included)
};

// The updater's device client: counter 0, 2, 4, 6; any reply letter with bit 7 ignored.
inline constexpr Variant kUpdaterVariant{2, true, kMaxPayload};
// The pass-thru driver: counter 0 to 6; letters 'A'..'[' only; replies fit its 6144-byte buffer.
inline constexpr Variant kDriverVariant{1, false, 6144};

// Returns the counter that follows `counter` after `step`: above 6 becomes 0.
inline uint8_t NextCounter(uint8_t counter, uint8_t step) {
  unsigned next = counter + step;
  return next > kMaxCounter ? 0 : static_cast<uint8_t>(next);
}

// --- Requests --------------------------------------------------------------------------------

enum class EncodeResult { kOk, kPayloadTooLong };

// Writes the request frame for `letter`, `payload` and `counter` (0..6) into *frame, replacing
// its contents. A payload over 8191 bytes cannot be framed: returns kPayloadTooLong and leaves
// *frame empty; nothing is ever truncated.
[[nodiscard]] EncodeResult EncodeRequest(uint8_t letter, std::span<const uint8_t> payload,
                                         uint8_t counter, std::vector<uint8_t>* frame);

// --- Replies ---------------------------------------------------------------------------------

// Returns the reply frame the adapter sends for `letter`, the reply's `counter` (1..7), `status`
// and `data`: 55 | letter | u16 (counter << 13 | 2 + data) | u16 status | data | `trail`. The
// counter keeps its low 3 bits and the length its low 13, as the length word holds them.
std::vector<uint8_t> EncodeReply(uint8_t letter, uint8_t counter, uint16_t status,
                                 std::span<const uint8_t> data, uint8_t trail = kTrailByte);

// Incremental reply parser. Bytes may arrive split anywhere, down to one at a time. Bytes before
// a start byte are skipped; a header that is rejected (letter out of range, unexpected counter,
// length 0 or 1 or above the variant's maximum) is dropped and the bytes after its start byte are
// scanned again for a new start byte, so a real frame hidden behind garbage is found.
//
// Not thread-safe; owned by one connection.
class ReplyParser {
 public:
  enum State : int {
    kHunting = 0,  // looking for 0x55
    kLetter = 1,
    kLength = 2,
    kStatus = 3,
    kData = 4,
    kTrail = 5,
    kComplete = 6,
  };

  explicit ReplyParser(const Variant& variant) : variant_(variant) {}

  // Starts a new reply that must carry `request_counter` + 1.
  void Reset(uint8_t request_counter);

  // Consumes bytes of `in` until a reply completes or the input ends; returns how many bytes were
  // consumed. Bytes after a completed reply are left to the caller.
  size_t Feed(std::span<const uint8_t> in);

  bool complete() const { return state_ == kComplete; }
  // The parser's state, 0..5 while a reply is in progress (named in time-out texts).
  int state() const { return state_; }

  // Valid once complete().
  uint8_t letter() const { return letter_; }
  uint16_t status() const { return status_; }
  // Reply data after the status word.
  std::span<const uint8_t> data() const { return {data_.data(), data_.size()}; }

 private:
  // Advances by one byte; on a rejected header rescans the header bytes after its start byte.
  void Step(uint8_t byte);
  void Reject();
  bool LetterOk(uint8_t byte) const;

  Variant variant_;
  uint8_t expected_ = 1;  // counter the reply must carry
  int state_ = kHunting;
  std::array<uint8_t, 6> header_{};  // header bytes of the frame in progress
  size_t header_len_ = 0;
  size_t remaining_ = 0;  // data bytes still missing
  uint8_t letter_ = 0;
  uint16_t status_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace zk::link

#endif  // ZK_DEVICELINK_FRAME_H_
