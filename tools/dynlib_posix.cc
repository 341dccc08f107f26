#include <dlfcn.h>

#include "tools/dynlib.h"

namespace zk::tools {
namespace {
class PosixLibrary final : public DynamicLibrary {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  void* Symbol(const char* name) const override { return dlsym(handle_, name); }

 private:
  void* handle_;
};
}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // A pass-thru driver keeps process-wide state for the life of the process: it stays mapped
  // after the handle is closed, as in applications that load their driver once.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    *error = dlerror();
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}
}  // namespace zk::tools
