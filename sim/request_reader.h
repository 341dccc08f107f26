// Splits the byte stream a client sends into request frames:
//   55 | letter | u16 (counter << 13 | N) | N payload bytes | trailing byte
// Bytes that cannot start a frame are skipped. Used by one connection's thread.
#ifndef ZK_SIM_REQUEST_READER_H_
#define ZK_SIM_REQUEST_READER_H_

#include <cstdint>
#include <span>
#include <vector>

namespace zk::sim {

struct RequestFrame {
  uint8_t letter = 0;
  uint8_t counter = 0;
  std::vector<uint8_t> payload;
};

class RequestReader {
 public:
  void Append(std::span<const uint8_t> bytes);
  // Takes the next complete frame out of the buffer; false when none is complete yet.
  bool Next(RequestFrame* frame);

 private:
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;  // first unread byte of buf_
};

}  // namespace zk::sim

#endif  // ZK_SIM_REQUEST_READER_H_
