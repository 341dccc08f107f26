// The calling thread's stack, the one OS-specific piece of stack traces (stack_frames_posix.cc,
// stack_frames_windows.cc).
#ifndef ZK_LOGGING_STACK_FRAMES_H_
#define ZK_LOGGING_STACK_FRAMES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace zk::logging {

// The frames of the calling thread's stack, beginning with the one whose return address is
// `from` and going outwards, at most `max`. Each is "<module>:0x<offset>", the module by its base
// name when `short_names`, else by its path; the offset within the module is what a symboliser
// (addr2line -e <module>) turns into a source file and line. Empty when `from` is null or not on
// the stack.
std::vector<std::string> StackFrames(const void* from, size_t max, bool short_names);

}  // namespace zk::logging

#endif  // ZK_LOGGING_STACK_FRAMES_H_
