// A J2534 application's look-up: every subkey of HKLM\SOFTWARE\PassThruSupport.04.04 in the
// 32-bit view (where 32-bit applications see them) describes one device; its Name tells which,
// its FunctionLibrary where the driver is.
#include <windows.h>

#include "tools/registered_driver.h"

namespace zk::tools {
namespace {

constexpr char kRoot[] = "SOFTWARE\\PassThruSupport.04.04";

bool ReadText(HKEY key, const char* value, std::string* out) {
  char text[MAX_PATH * 2] = {};
  DWORD type = 0, size = sizeof(text) - 1;
  if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  *out = text;
  return true;
}

}  // namespace

bool FindRegisteredDriver(const std::string& name, std::string* path, std::string* error) {
  HKEY root;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRoot, 0, KEY_READ | KEY_WOW64_32KEY, &root) !=
      ERROR_SUCCESS) {
    *error = std::string("no J2534 device is registered (HKLM\\") + kRoot + " is missing)";
    return false;
  }
  bool found = false;
  char sub[256];
  for (DWORD i = 0; !found; ++i) {
    DWORD size = sizeof(sub);
    if (RegEnumKeyExA(root, i, sub, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    HKEY device;
    if (RegOpenKeyExA(root, sub, 0, KEY_READ | KEY_WOW64_32KEY, &device) != ERROR_SUCCESS) {
      continue;
    }
    std::string device_name;
    found = ReadText(device, "Name", &device_name) && device_name == name &&
            ReadText(device, "FunctionLibrary", path);
    RegCloseKey(device);
  }
  RegCloseKey(root);
  if (!found) *error = "no J2534 device named " + name + " is registered";
  return found;
}

}  // namespace zk::tools
