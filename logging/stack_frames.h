// The calling thread's stack for stack traces. The walk and the frame texts are common
// (stack_frames.cc); capturing the stack and finding a frame's module are the OS-specific pieces
// (stack_frames_posix.cc, stack_frames_windows.cc).
#ifndef ZK_LOGGING_STACK_FRAMES_H_
#define ZK_LOGGING_STACK_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zk::logging {

// The frames of the calling thread's stack, beginning with the one whose return address is
// `from` and going outwards, at most `max`. Each is "<module>:0x<offset>", the module by its base
// name when `short_names`, else by its path; the offset within the module is what a symboliser
// (addr2line -e <module>) turns into a source file and line. Empty when `from` is null or not on
// the stack.
std::vector<std::string> StackFrames(const void* from, size_t max, bool short_names);

namespace os {

// Return addresses of the calling thread's stack, innermost first: at most `max` (at most
// kMaxCapture) are written to `out`; returns how many.
inline constexpr size_t kMaxCapture = 62;  // CaptureStackBackTrace takes fewer than 63 at a time
size_t CaptureStack(void** out, size_t max);

// The module that holds `address`: its path and load address. False when none is found; the
// outputs are then left alone.
bool FindModule(const void* address, std::string* path, uintptr_t* base);

// Characters that end a directory name in a module path.
extern const char kPathSeparators[];

}  // namespace os

}  // namespace zk::logging

#endif  // ZK_LOGGING_STACK_FRAMES_H_
