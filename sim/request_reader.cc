/*
 * RequestReader buffers the client's raw bytes and cuts them into RequestFrame values. Next scans
 * from begin_ for a start byte followed by a valid letter, reads the payload length from the
 * header word, and returns a frame only once its payload and trailing byte have all arrived.
 */
#include "sim/request_reader.h"

#include "devicelink/frame.h"

namespace zk::sim {

void RequestReader::Append(std::span<const uint8_t> bytes) {
  // The buffer is emptied only when every byte has been consumed, so a partial frame stays in
  // place.
  if (begin_ == buf_.size()) {
    buf_.clear();
    begin_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

bool RequestReader::Next(RequestFrame* frame) {
  for (;;) {
    while (begin_ < buf_.size() && buf_[begin_] != link::kStartByte) ++begin_;
    size_t avail = buf_.size() - begin_;
    // Two bytes are needed before the letter can be checked.
    if (avail < 2) return false;
    const uint8_t* p = buf_.data() + begin_;
    if (p[1] < link::kFirstLetter || p[1] > link::kLastLetter) {
      ++begin_;  // not a frame start; look further
      continue;
    }
    if (avail < link::kHeaderSize) return false;
    uint16_t word = link::GetU16(p + 2);
    size_t n = word & link::kLengthMask;
    if (avail < link::kHeaderSize + n + 1) return false;
    frame->letter = p[1];
    frame->counter = static_cast<uint8_t>(word >> link::kCounterShift);
    frame->payload.assign(p + link::kHeaderSize, p + link::kHeaderSize + n);
    // The trailing byte is stepped over without being checked.
    begin_ += link::kHeaderSize + n + 1;
    return true;
  }
}

}  // namespace zk::sim
