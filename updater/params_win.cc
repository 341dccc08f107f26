// Windows side of the settings store: the registry's registration values, the program's path
// as started, "C:\Temp" as the default log directory.
#include <windows.h>

#include "updater/params.h"

namespace zk::updater {

std::vector<RegistrationValue> RegistrationValues(const RegistrationPaths& paths) {
  return BuildRegistration({.config_application = "ConfigApplication",
                            .function_library = "FunctionLibrary",
                            .name = "Name",
                            .vendor = "Vendor"},
                           paths);
}

RegistrationPaths DefaultRegistrationPaths(const std::string& argv0) {
  // The directory part ends at the last separator; a bare program name gives the bare file
  // name of the library.
  size_t separator = argv0.find_last_of("\\/:");
  std::string library = "J2534zk.dll";
  if (separator != std::string::npos) {
    std::string dir = argv0.substr(0, separator + 1);
    if (dir.back() != ':') dir.back() = '\\';
    library = dir + library;
  }
  return {.config_application = argv0, .function_library = library};
}

std::string DefaultLogDir() { return "C:\\Temp"; }

std::string SystemErrorText(int error) {
  char* buffer = nullptr;
  DWORD size = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = size > 0 ? std::string(buffer, size) : "error " + std::to_string(error);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace zk::updater
