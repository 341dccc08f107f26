// Naming and placing the trace file of a PassThruOpen with debug logging on.
#ifndef ZK_DRIVER_TRACE_FILE_H_
#define ZK_DRIVER_TRACE_FILE_H_

#include <ctime>
#include <string>

namespace zk::driver {

// Creates the directory `path` with every missing parent. True when it exists as a directory
// afterwards (also when it existed before); false when it or a parent cannot be created, or
// when the name exists as something other than a directory. Parents are found by cutting the
// path at its last "/", or at its last "\" when it has no "/".
bool CreateTraceDirectory(const std::string& path);

// "<directory><separator>YYYYMMDD_HHMMSS.log" for the local time `when` (month 01 to 12). The
// separator is "\" on Windows and "/" elsewhere.
std::string TraceFilePath(const std::string& directory, const std::tm& when);

// The local time now.
std::tm LocalNow();

}  // namespace zk::driver

#endif  // ZK_DRIVER_TRACE_FILE_H_
