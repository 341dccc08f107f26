// Linux side of the settings store: the pass-thru convention's registration keys, paths of
// this installation, the temporary directory as the default log directory.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "updater/params.h"

// The installed driver library's folder, relative to the installed programs' folder.
#ifndef ZK_LIBDIR_FROM_BINDIR
#define ZK_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace zk::updater {
namespace {

constexpr char kLibraryName[] = "libJ2534zk.so";

// The absolute path of the running program; `argv0` made absolute when /proc is unreadable.
std::filesystem::path ProgramPath(const std::string& argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self;
  return std::filesystem::absolute(argv0, error);
}

}  // namespace

std::vector<RegistrationValue> RegistrationValues(const RegistrationPaths& paths) {
  return BuildRegistration({.config_application = "CONFIG_APPLICATION",
                            .function_library = "FUNCTION_LIB",
                            .name = "NAME",
                            .vendor = "VENDOR"},
                           paths);
}

RegistrationPaths DefaultRegistrationPaths(const std::string& argv0) {
  std::filesystem::path program = ProgramPath(argv0);
  std::filesystem::path beside = program.parent_path() / kLibraryName;
  std::filesystem::path installed =
      (program.parent_path() / ZK_LIBDIR_FROM_BINDIR / kLibraryName).lexically_normal();
  std::error_code error;
  bool use_installed =
      !std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error);
  return {.config_application = program.string(),
          .function_library = (use_installed ? installed : beside).string()};
}

std::string DefaultLogDir() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? "/tmp" : temp.string();
}

std::string SystemErrorText(int error) { return std::strerror(error); }

}  // namespace zk::updater
