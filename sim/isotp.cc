/*
 * Sender::Start turns a payload into one single frame, or a first frame carrying six data bytes,
 * and each later OnFlowControl call releases consecutive frames up to the block size that the flow
 * control gives. Receiver::OnFrame gathers single, first and consecutive frames into message().
 * Its Event return tells the caller when to send flow control and when a message is complete.
 * Padding to eight bytes happens only when asked for, and it uses kPadByte.
 */
#include "sim/isotp.h"

#include <algorithm>

namespace zk::sim::isotp {
namespace {
// Without pad a frame keeps its natural length; with pad, a shorter frame grows to 8 bytes of
// kPadByte.
void PadTo8(Frame* f, bool pad) {
  if (pad) f->resize(8, kPadByte);
}
}  // namespace

Frame FlowControl(uint8_t block_size, uint8_t st_min, bool pad) {
  // A low nibble of 0 in the first byte means clear to send, which is the only kind
  // Sender::OnFlowControl acts on.
  Frame f = {0x30, block_size, st_min};
  PadTo8(&f, pad);
  return f;
}

Frame Sender::Start(std::span<const uint8_t> payload, bool pad) {
  payload_.assign(payload.begin(), payload.end());
  pad_ = pad;
  sequence_ = 1;
  Frame f;
  // Up to seven bytes fit one single frame, as a length byte followed by the data; e.g. 3 bytes
  // give {0x03, a, b, c}, and there is no flow control to wait for.
  if (payload.size() <= 7) {
    f.push_back(static_cast<uint8_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    sent_ = payload.size();
    waiting_ = false;
    PadTo8(&f, pad);
    return f;
  }
  // The 12-bit length is split over the low nibble of byte 0 and byte 1; e.g. 300 (0x12C) gives
  // 0x11, 0x2C. The first frame is always 8 bytes, so it is never padded.
  f.push_back(static_cast<uint8_t>(0x10 | (payload.size() >> 8)));
  f.push_back(static_cast<uint8_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.begin() + 6);
  sent_ = 6;
  waiting_ = true;
  return f;
}

std::vector<Frame> Sender::OnFlowControl(std::span<const uint8_t> fc) {
  std::vector<Frame> out;
  // Nothing is released for a short frame, a wait or overflow status, or a flow control that
  // arrives when no transfer is pending.
  if (!waiting_ || fc.size() < 3 || (fc[0] & 0x0F) != 0) return out;  // only "clear to send"
  // Block size 0 means no limit, so SIZE_MAX lets the loop send everything that is left.
  size_t block = fc[1] ? fc[1] : SIZE_MAX;
  // e.g. 20 bytes with 6 already in the first frame: 14 remain, which go out as two frames of 7
  // bytes with sequence 1 and 2.
  while (sent_ < payload_.size() && block-- > 0) {
    size_t n = std::min<size_t>(7, payload_.size() - sent_);
    Frame f = {static_cast<uint8_t>(0x20 | sequence_)};
    f.insert(f.end(), payload_.begin() + static_cast<std::ptrdiff_t>(sent_),
             payload_.begin() + static_cast<std::ptrdiff_t>(sent_ + n));
    PadTo8(&f, pad_);
    out.push_back(std::move(f));
    sent_ += n;
    // The sequence number wraps from 15 to 0.
    sequence_ = static_cast<uint8_t>((sequence_ + 1) & 0x0F);
  }
  // waiting_ stays true when a block ended before the payload did, so the next flow control
  // continues from sent_.
  waiting_ = sent_ < payload_.size();
  return out;
}

Receiver::Event Receiver::OnFrame(std::span<const uint8_t> f) {
  if (f.empty()) return Event::kNone;
  switch (f[0] >> 4) {
    case 0: {  // single frame
      size_t n = f[0] & 0x0F;
      // A length of 0, or a frame too short to hold its stated length, is ignored.
      if (n == 0 || n + 1 > f.size()) return Event::kNone;
      message_.assign(f.begin() + 1, f.begin() + 1 + static_cast<std::ptrdiff_t>(n));
      active_ = false;
      return Event::kComplete;
    }
    case 1: {  // first frame
      if (f.size() < 8) return Event::kNone;
      expected_ = static_cast<size_t>(f[0] & 0x0F) << 8 | f[1];
      // Lengths below 8 would have fitted a single frame, so such first frames are ignored.
      if (expected_ < 8) return Event::kNone;
      // Everything after the two header bytes is kept: six bytes for an 8-byte frame.
      message_.assign(f.begin() + 2, f.end());
      sequence_ = 1;
      in_block_ = 0;
      active_ = true;
      return Event::kFirstFrame;
    }
    case 2: {  // consecutive frame
      // A consecutive frame with no first frame, or with the wrong sequence, is dropped without
      // resetting state, so a later frame in sequence still continues the message.
      if (!active_ || (f[0] & 0x0F) != sequence_) return Event::kNone;
      // Only the bytes still expected are taken, which drops padding in the last frame; e.g.
      // expected 20 and holding 13: min(7, 7) = 7 completes the message.
      size_t n = std::min(expected_ - message_.size(), f.size() - 1);
      message_.insert(message_.end(), f.begin() + 1,
                      f.begin() + 1 + static_cast<std::ptrdiff_t>(n));
      sequence_ = static_cast<uint8_t>((sequence_ + 1) & 0x0F);
      if (message_.size() >= expected_) {
        active_ = false;
        return Event::kComplete;
      }
      // in_block_ counts frames since the last flow control. A block end is reported only when the
      // message is not yet complete.
      if (block_size_ != 0 && ++in_block_ == block_size_) {
        in_block_ = 0;
        return Event::kBlockEnd;
      }
      return Event::kInProgress;
    }
    default:
      return Event::kNone;
  }
}

}  // namespace zk::sim::isotp
