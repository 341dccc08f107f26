// Loading a shared library by path and looking up its exports, as a J2534 application loads a
// pass-thru driver. Backends: dynlib_posix.cc (dlopen), dynlib_windows.cc (LoadLibrary).
#ifndef ZK_TOOLS_DYNLIB_H_
#define ZK_TOOLS_DYNLIB_H_

#include <memory>
#include <string>

namespace zk::tools {

class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;  // unloads the library

  // Loads the library at `path`; on failure returns null and sets *error.
  static std::unique_ptr<DynamicLibrary> Open(const std::string& path, std::string* error);

  // Address of the export `name`, or null.
  virtual void* Symbol(const char* name) const = 0;
};

}  // namespace zk::tools

#endif  // ZK_TOOLS_DYNLIB_H_
