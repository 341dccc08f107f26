#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>

#include "logging/stack_frames.h"

namespace zk::logging {
namespace {

// Frames looked at to find `from`: the logger's own frames come first.
constexpr int kMaxWalk = 64;

std::string FrameText(void* address, bool short_names) {
  Dl_info info{};
  std::string module = "?";
  uintptr_t base = 0;
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    module = info.dli_fname;
    base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  }
  if (short_names) {
    size_t slash = module.find_last_of('/');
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
  void* walk[kMaxWalk];
  int n = backtrace(walk, kMaxWalk);
  int first = 0;
  while (first < n && walk[first] != from) ++first;
  for (int i = first; i < n && frames.size() < max; ++i) {
    frames.push_back(FrameText(walk[i], short_names));
  }
  return frames;
}

}  // namespace zk::logging
