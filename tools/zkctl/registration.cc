#include "tools/zkctl/registration.h"

#include <filesystem>

#include "tools/dynlib.h"

namespace zk::ctl {

namespace {

#ifdef _WIN32
constexpr char kUpdaterName[] = "zkupdater.exe";
#else
constexpr char kUpdaterName[] = "zkupdater";
#endif

// The functions every J2534 04.04 driver exports.
constexpr const char* kJ2534Exports[] = {
    "PassThruOpen",
    "PassThruClose",
    "PassThruConnect",
    "PassThruDisconnect",
    "PassThruReadMsgs",
    "PassThruWriteMsgs",
    "PassThruStartPeriodicMsg",
    "PassThruStopPeriodicMsg",
    "PassThruStartMsgFilter",
    "PassThruStopMsgFilter",
    "PassThruSetProgrammingVoltage",
    "PassThruReadVersion",
    "PassThruGetLastError",
    "PassThruIoctl",
};

std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

}  // namespace

updater::RegistrationPaths RegistrationPathsFor(const std::string& program, const std::string& app,
                                                const std::string& lib) {
  updater::RegistrationPaths paths = updater::DefaultRegistrationPaths(program);
  std::filesystem::path own = paths.config_application;
  paths.config_application =
      app.empty() ? (own.parent_path() / kUpdaterName).string() : Absolute(app);
  if (!lib.empty()) paths.function_library = Absolute(lib);
  return paths;
}

bool IsJ2534Driver(const std::string& path, std::string* why) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    *why = "does not exist";
    return false;
  }
  std::string load_error;
  std::unique_ptr<tools::DynamicLibrary> library = tools::DynamicLibrary::Open(path, &load_error);
  if (!library) {
    *why = "cannot be loaded: " + load_error;
    return false;
  }
  for (const char* name : kJ2534Exports) {
    if (library->Symbol(name) == nullptr) {
      *why = std::string("has no ") + name;
      return false;
    }
  }
  return true;
}

}  // namespace zk::ctl
