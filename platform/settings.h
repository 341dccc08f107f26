// The driver's settings store: on Windows the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\PassThruSupport.04.04\Lorvane - Zentrik (32-bit view, then the
// Wow6432Node path); on Linux the JSON file ~/.passthru/zentrik.json, or the file that the
// environment variable ZENTRIK_PASSTHRU_CONFIG names. Backends: settings_windows.cc,
// settings_posix.cc.
//
// Values keep the registry's names ("DeviceIp", "Debug", "LogsDirectory", "lng"). A missing file
// behaves as a missing key, a missing name as a missing value, and a JSON value of the wrong type
// as a registry value of the wrong type.
//
// A Store object is used by one thread at a time; separate objects may be used concurrently.
#ifndef ZK_PLATFORM_SETTINGS_H_
#define ZK_PLATFORM_SETTINGS_H_

#include <cstdint>
#include <memory>
#include <string>

namespace zk::settings {

class Store {
 public:
  virtual ~Store() = default;

  // Opens the existing store for reading. Returns 0 and sets *out on success; otherwise returns
  // the system's error number (Windows: the registry call's error; Linux: errno of opening the
  // file, ENOENT when it is missing) and leaves *out null.
  [[nodiscard]] static int OpenForRead(std::unique_ptr<Store>* out);

  // Reads a string value. False when the value is missing or is not a string.
  virtual bool GetString(const std::string& name, std::string* out) const = 0;
  // Reads a 32-bit number value. False when the value is missing or is not a number.
  virtual bool GetDword(const std::string& name, uint32_t* out) const = 0;
};

}  // namespace zk::settings

#endif  // ZK_PLATFORM_SETTINGS_H_
