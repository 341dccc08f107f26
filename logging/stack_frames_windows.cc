#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "logging/stack_frames.h"

namespace zk::logging {
namespace {

// Frames looked at to find `from`: the logger's own frames come first.
constexpr DWORD kMaxWalk = 62;  // CaptureStackBackTrace takes fewer than 63 frames at a time

std::string FrameText(void* address, bool short_names) {
  HMODULE module_handle = nullptr;
  std::string module = "?";
  uintptr_t base = 0;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &module_handle) != 0) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module_handle, path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) module.assign(path, n);
    base = reinterpret_cast<uintptr_t>(module_handle);
  }
  if (short_names) {
    size_t slash = module.find_last_of("\\/");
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
  USHORT n = CaptureStackBackTrace(0, kMaxWalk, walk, nullptr);
  USHORT first = 0;
  while (first < n && walk[first] != from) ++first;
  for (USHORT i = first; i < n && frames.size() < max; ++i) {
    frames.push_back(FrameText(walk[i], short_names));
  }
  return frames;
}

}  // namespace zk::logging
