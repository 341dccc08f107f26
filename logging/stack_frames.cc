#include "logging/stack_frames.h"

#include <cstdio>

namespace zk::logging {
namespace {

std::string FrameText(const void* address, bool short_names) {
  std::string module = "?";
  uintptr_t base = 0;
  (void)os::FindModule(address, &module, &base);
  if (short_names) {
    size_t slash = module.find_last_of(os::kPathSeparators);
    if (slash != std::string::npos) module.erase(0, slash + 1);
  }
  char offset[32];
  std::snprintf(offset, sizeof(offset), ":0x%jx",
                static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(address) - base));
  return module + offset;
}

}  // namespace

std::vector<std::string> StackFrames(const void* from, size_t max, bool short_names) {
  std::vector<std::string> frames;
  if (from == nullptr || max == 0) return frames;
  // The logger's own frames come first; `from` is looked for among the innermost frames.
  void* walk[os::kMaxCapture];
  size_t n = os::CaptureStack(walk, os::kMaxCapture);
  size_t first = 0;
  while (first < n && walk[first] != from) ++first;
  for (size_t i = first; i < n && frames.size() < max; ++i) {
    frames.push_back(FrameText(walk[i], short_names));
  }
  return frames;
}

}  // namespace zk::logging
