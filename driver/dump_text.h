// The dump text of one call: the lines that follow a trace entry (messages read or written,
// configuration parameters).
//
// It holds at most kRoom - 1 characters, like the 10000-character buffer it stands for: a line
// that does not fit is cut where the room ends, and nothing is added after that. A dump that is
// switched off (tracing off) composes nothing, so calls pay for dumps only when they are written.
//
// Not thread-safe; one per call.
#ifndef ZK_DRIVER_DUMP_TEXT_H_
#define ZK_DRIVER_DUMP_TEXT_H_

#include <cstddef>

#include "driver/trace.h"

namespace zk::driver {

class DumpText {
 public:
  static constexpr size_t kRoom = 10000;

  explicit DumpText(bool enabled) : enabled_(enabled) { text_[0] = '\0'; }
  DumpText(const DumpText&) = delete;
  DumpText& operator=(const DumpText&) = delete;

  bool enabled() const { return enabled_; }

  // Appends one formatted line (printf conventions), cut to the room left.
  void Add(const char* format, ...) ZK_PRINTF_FORMAT(2, 3);

  // The text so far, zero-terminated.
  const char* c_str() const { return text_; }
  size_t size() const { return size_; }

 private:
  bool enabled_;
  size_t size_ = 0;
  char text_[kRoom];  // zero-terminated at size_
};

}  // namespace zk::driver

#endif  // ZK_DRIVER_DUMP_TEXT_H_
