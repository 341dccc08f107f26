// Local calendar time, the one clock facility whose call differs per OS. The backend is chosen by
// CMake: local_time_posix.cc or local_time_windows.cc.
//
// Thread-safe: each backend uses its OS's reentrant conversion, never a shared static buffer.
#ifndef ZK_PLATFORM_LOCAL_TIME_H_
#define ZK_PLATFORM_LOCAL_TIME_H_

#include <ctime>

namespace zk::calendar {

// The local time of `t`; false when the platform cannot convert it (then *out is zeroed).
bool LocalTime(std::time_t t, std::tm* out);

}  // namespace zk::calendar

#endif  // ZK_PLATFORM_LOCAL_TIME_H_
