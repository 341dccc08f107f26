// Naming and placing the trace file of a PassThruOpen with debug logging on.
#ifndef ZK_DRIVER_TRACE_FILE_H_
#define ZK_DRIVER_TRACE_FILE_H_

#include <ctime>
#include <memory>
#include <string>

#include "driver/trace.h"

namespace zk::driver {

// Creates the directory `path` with every missing parent. True when it exists as a directory
// afterwards (also when it existed before); false when it or a parent cannot be created, or
// when the name exists as something other than a directory. `path` is UTF-8. Parents are found by
// cutting the path at its last "/", or at its last "\" when it has no "/".
bool CreateTraceDirectory(const std::string& path);

// "<directory><separator>YYYYMMDD_HHMMSS.log" for the local time `when` (month 01 to 12); with
// a `copy` above 0, "YYYYMMDD_HHMMSS_<copy>.log". The separator is "\" on Windows and "/"
// elsewhere.
std::string TraceFilePath(const std::string& directory, const std::tm& when, int copy = 0);

// Creates the trace file for `when` in `directory` (UTF-8): the first free one of
// TraceFilePath's names for copies 0, 1, 2, ... (at most kMaxTraceCopies), so every open gets a
// file of its own, also two in the same second. An existing name, a symbolic link planted
// there included, is never opened. Null when no file can be created.
inline constexpr int kMaxTraceCopies = 1000;
std::shared_ptr<TraceFile> CreateTraceFile(const std::string& directory, const std::tm& when);

// The local time now.
std::tm LocalNow();

}  // namespace zk::driver

#endif  // ZK_DRIVER_TRACE_FILE_H_
