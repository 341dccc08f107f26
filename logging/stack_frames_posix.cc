#include <dlfcn.h>
#include <execinfo.h>

#include "logging/stack_frames.h"

namespace zk::logging::os {

const char kPathSeparators[] = "/";

size_t CaptureStack(void** out, size_t max) {
  int n = backtrace(out, static_cast<int>(max < kMaxCapture ? max : kMaxCapture));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool FindModule(const void* address, std::string* path, uintptr_t* base) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  *path = info.dli_fname;
  *base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

}  // namespace zk::logging::os
