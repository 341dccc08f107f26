// The driver's registry settings, as the Windows test programs set them up: the key in the
// 32-bit view of HKEY_LOCAL_MACHINE and the three values PassThruOpen reads.
//
// The Wine prefix is kept between runs, so programs remove the key before and after.
#ifndef ZK_TESTS_WINDOWS_DRIVER_DRIVER_SETTINGS_H_
#define ZK_TESTS_WINDOWS_DRIVER_DRIVER_SETTINGS_H_

#include <windows.h>

#include <string>

namespace zk::wine {

inline constexpr char kDriverKey[] = "SOFTWARE\\PassThruSupport.04.04\\Lorvane - Zentrik";
inline constexpr char kDriverWow64Key[] =
    "SOFTWARE\\Wow6432Node\\PassThruSupport.04.04\\Lorvane - Zentrik";

inline void DeleteDriverKeys() {
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, KEY_WOW64_32KEY, 0);
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, KEY_WOW64_64KEY, 0);
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kDriverWow64Key, KEY_WOW64_64KEY, 0);
}

// Writes DeviceIp, Debug and LogsDirectory; false when the key cannot be written.
inline bool WriteDriverSettings(const std::string& device_ip, DWORD debug,
                                const std::string& logs) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  auto set_text = [key](const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  };
  bool ok = set_text("DeviceIp", device_ip) && set_text("LogsDirectory", logs) &&
            RegSetValueExA(key, "Debug", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&debug),
                           sizeof(debug)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// The folder of the running program, without a trailing backslash.
inline std::string ExeDirectory() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path);
  return dir.substr(0, dir.find_last_of('\\'));
}

}  // namespace zk::wine

#endif  // ZK_TESTS_WINDOWS_DRIVER_DRIVER_SETTINGS_H_
