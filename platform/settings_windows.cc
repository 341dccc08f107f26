// Windows backend of platform/settings.h: the driver's registry key under HKEY_LOCAL_MACHINE,
// in the 32-bit view that 32-bit J2534 applications and the driver DLL see.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace zk::settings {
namespace {

constexpr char kKeyPath[] = "SOFTWARE\\PassThruSupport.04.04\\Lorvane - Zentrik";
// Where a 64-bit view shows the 32-bit key; tried when the first path cannot be opened.
constexpr char kWow64KeyPath[] = "SOFTWARE\\Wow6432Node\\PassThruSupport.04.04\\Lorvane - Zentrik";

// Registry numbers are stored little-endian.
uint64_t LittleEndian(const std::vector<uint8_t>& data) {
  uint64_t value = 0;
  for (size_t i = data.size(); i > 0; --i) value = value << 8 | data[i - 1];
  return value;
}

class RegistryStore final : public WritableStore {
 public:
  explicit RegistryStore(HKEY key) : key_(key) {}
  ~RegistryStore() override { RegCloseKey(key_); }
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  bool GetString(const std::string& name, std::string* out) const override {
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!Query(name, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // The stored bytes need not end with a terminator; the text ends at the first one.
    auto end = std::find(data.begin(), data.end(), uint8_t{0});
    out->assign(data.begin(), end);
    return true;
  }

  bool GetDword(const std::string& name, uint32_t* out) const override {
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
    if (!Query(name, &type, &data)) return false;
    bool dword = type == REG_DWORD && data.size() == 4;
    bool qword = type == REG_QWORD && data.size() == 8;
    if (!dword && !qword) return false;
    uint64_t value = LittleEndian(data);
    if (value > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(value);
    return true;
  }

  bool Has(const std::string& name) const override {
    return RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, nullptr, nullptr) !=
           ERROR_FILE_NOT_FOUND;
  }

  int SetString(const std::string& name, const std::string& value) override {
    return static_cast<int>(RegSetValueExA(key_, name.c_str(), 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(value.c_str()),
                                           static_cast<DWORD>(value.size() + 1)));
  }

  int SetDword(const std::string& name, uint32_t value) override {
    BYTE data[4];
    for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));
    return static_cast<int>(RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, data, sizeof(data)));
  }

 private:
  // Reads the type and the bytes of a value; false when it is missing or cannot be read.
  bool Query(const std::string& name, DWORD* type, std::vector<uint8_t>* data) const {
    // The value may grow between asking for its size and reading it; then ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD size = 0;
      if (RegQueryValueExA(key_, name.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS) {
        return false;
      }
      data->resize(size + 1);  // never empty, so data() is a valid buffer
      size = static_cast<DWORD>(data->size());
      LSTATUS status = RegQueryValueExA(key_, name.c_str(), nullptr, type, data->data(), &size);
      if (status == ERROR_SUCCESS) {
        data->resize(size);
        return true;
      }
      if (status != ERROR_MORE_DATA) return false;
    }
    return false;
  }

  HKEY key_;
};

int Failed(LSTATUS status) {
  SetLastError(static_cast<DWORD>(status));
  return static_cast<int>(status);
}

}  // namespace

int Store::OpenForRead(std::unique_ptr<Store>* out) {
  out->reset();
  HKEY key = nullptr;
  LSTATUS status =
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key);
  if (status != ERROR_SUCCESS) {
    status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWow64KeyPath, 0, KEY_QUERY_VALUE, &key);
  }
  if (status != ERROR_SUCCESS) return Failed(status);
  *out = std::make_unique<RegistryStore>(key);
  return 0;
}

int WritableStore::OpenForWrite(std::unique_ptr<WritableStore>* out, bool* created) {
  out->reset();
  *created = false;
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS status =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return Failed(status);
  *created = disposition == REG_CREATED_NEW_KEY;
  *out = std::make_unique<RegistryStore>(key);
  return 0;
}

}  // namespace zk::settings
