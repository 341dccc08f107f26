#include "tools/zkctl/registration.h"

#include <filesystem>

namespace zk::ctl {

namespace {

#ifdef _WIN32
constexpr char kUpdaterName[] = "zkupdater.exe";
#else
constexpr char kUpdaterName[] = "zkupdater";
#endif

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

}  // namespace zk::ctl
