/*
 * Builds request and reply frames and parses replies byte by byte. `EncodeRequest` and
 * `EncodeReply` both write the start byte and the letter, then a length word holding the counter
 * in its top 3 bits and the length in its low 13, then the body and a trail byte. `ReplyParser`
 * keeps one frame in progress. `Reset` must come before each reply: it sets the counter to expect
 * and clears what was parsed. `Feed` then walks the header one byte at a time through `Step`,
 * copies data bytes in bulk, and on a bad header calls `Reject` to scan the same bytes again.
 */
#include "devicelink/frame.h"

#include <algorithm>

namespace zk::link {

EncodeResult EncodeRequest(uint8_t letter, std::span<const uint8_t> payload, uint8_t counter,
                           std::vector<uint8_t>* frame) {
  frame->clear();
  if (payload.size() > kMaxPayload) return EncodeResult::kPayloadTooLong;
  frame->resize(kHeaderSize + payload.size() + 1);
  uint8_t* p = frame->data();
  p[0] = kStartByte;
  p[1] = letter;
  // Masking the counter to 3 bits keeps it out of the length bits. The size check above keeps the
  // length within 13 bits. Example: counter 2 with 5 payload bytes gives (2 << 13) | 5 = 0x4005,
  // written as 05 40.
  PutU16(p + 2, static_cast<uint16_t>((counter & 7u) << kCounterShift | payload.size()));
  std::copy(payload.begin(), payload.end(), p + kHeaderSize);
  p[kHeaderSize + payload.size()] = kTrailByte;
  return EncodeResult::kOk;
}

std::vector<uint8_t> EncodeReply(uint8_t letter, uint8_t counter, uint16_t status,
                                 std::span<const uint8_t> data, uint8_t trail) {
  std::vector<uint8_t> frame;
  // The reply length counts the 2-byte status word. For example, 3 data bytes give M = 5.
  size_t length = 2 + data.size();
  frame.reserve(kHeaderSize + length + 1);
  frame.push_back(kStartByte);
  frame.push_back(letter);
  // The mask drops length bits above 13 so they cannot change the counter bits; the data itself is
  // still appended in full.
  AppendU16(&frame,
            static_cast<uint16_t>((counter & 7u) << kCounterShift | (length & kLengthMask)));
  AppendU16(&frame, status);
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(trail);
  return frame;
}

void ReplyParser::Reset(uint8_t request_counter) {
  // The reply must carry the request counter plus one, for example 6 becomes 7, which still fits
  // the 3-bit field.
  expected_ = static_cast<uint8_t>(request_counter + 1);
  state_ = kHunting;
  header_len_ = 0;
  data_.clear();
}

bool ReplyParser::LetterOk(uint8_t byte) const {
  // Under the updater variant bit 7 is stripped only for the range test: 0xC1 passes as 'A', yet
  // `letter_` keeps 0xC1, because this function tests a copy of the byte.
  if (byte & 0x80) {
    if (!variant_.accept_letter_bit7) return false;
    byte &= 0x7F;
  }
  return byte >= kFirstLetter && byte <= kLastLetter;
}

size_t ReplyParser::Feed(std::span<const uint8_t> in) {
  size_t used = 0;
  // Feed stops at kComplete, so bytes after the reply are not consumed and its return value tells
  // the caller where they begin.
  while (used < in.size() && state_ != kComplete) {
    if (state_ == kData) {
      // Bulk copy of the reply data.
      size_t n = std::min(remaining_, in.size() - used);
      data_.insert(data_.end(), in.begin() + static_cast<std::ptrdiff_t>(used),
                   in.begin() + static_cast<std::ptrdiff_t>(used + n));
      used += n;
      remaining_ -= n;
      if (remaining_ == 0) state_ = kTrail;
      continue;
    }
    // Every state other than kData advances one byte at a time; after Reject this can mean
    // scanning several buffered header bytes again.
    Step(in[used++]);
  }
  return used;
}

void ReplyParser::Step(uint8_t byte) {
  switch (state_) {
    case kHunting:
      if (byte == kStartByte) {
        header_[0] = byte;
        header_len_ = 1;
        state_ = kLetter;
      }
      return;
    case kLetter:
      header_[header_len_++] = byte;
      if (!LetterOk(byte)) return Reject();
      letter_ = byte;
      state_ = kLength;
      return;
    case kLength: {
      header_[header_len_++] = byte;
      // The state waits for both length bytes (header bytes 2 and 3) before decoding them.
      if (header_len_ < 4) return;
      uint16_t word = GetU16(&header_[2]);
      size_t length = word & kLengthMask;
      // A length below 2 cannot hold the status word. remaining_ then counts only the data after
      // it, for example M = 5 leaves 3.
      if ((word >> kCounterShift) != expected_ || length < 2 ||
          length > variant_.max_reply_payload) {
        return Reject();
      }
      remaining_ = length - 2;
      state_ = kStatus;
      return;
    }
    case kStatus:
      header_[header_len_++] = byte;
      if (header_len_ < 6) return;
      status_ = GetU16(&header_[4]);
      data_.clear();
      data_.reserve(remaining_);
      // With no data the parser goes straight to the trail byte.
      state_ = remaining_ == 0 ? kTrail : kData;
      return;
    case kTrail:
      // The trail byte's value is not checked; any byte completes the reply.
      state_ = kComplete;
      return;
    default:
      return;
  }
}

void ReplyParser::Reject() {
  // Scan the rejected header again from the byte after its start byte: one of them may begin
  // the real frame.
  std::array<uint8_t, 6> again = header_;
  size_t n = header_len_;
  state_ = kHunting;
  header_len_ = 0;
  // Scanning starts at index 1, after the rejected start byte; otherwise the same header would be
  // found and rejected again without end.
  for (size_t i = 1; i < n; ++i) Step(again[i]);
}

}  // namespace zk::link
