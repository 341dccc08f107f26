#include <windows.h>

#include "logging/stack_frames.h"

namespace zk::logging::os {

const char kPathSeparators[] = "\\/";

size_t CaptureStack(void** out, size_t max) {
  return CaptureStackBackTrace(0, static_cast<DWORD>(max < kMaxCapture ? max : kMaxCapture), out,
                               nullptr);
}

bool FindModule(const void* address, std::string* path, uintptr_t* base) {
  HMODULE module = nullptr;
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) == 0) {
    return false;
  }
  char name[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, name, MAX_PATH);
  *path = n > 0 && n < MAX_PATH ? std::string(name, n) : std::string("?");
  *base = reinterpret_cast<uintptr_t>(module);
  return true;
}

}  // namespace zk::logging::os
