/*
 * Appends printf-formatted text to the fixed buffer, doing nothing once switched off or full.
 */
#include "driver/dump_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace zk::driver {

void DumpText::Add(const char* format, ...) {
  size_t room = kRoom - size_;
  if (!enabled_ || room <= 1) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text_ + size_, room, format, args);
  va_end(args);
  if (n < 0) {
    text_[size_] = '\0';
    return;
  }
  // vsnprintf returns the uncut length, so the size is clamped: with size_ 9990 and n 25, nine
  // characters land and size_ becomes 9999.
  size_ = std::min(size_ + static_cast<size_t>(n), kRoom - 1);
}

}  // namespace zk::driver
