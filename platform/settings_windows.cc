// Windows backend of platform/settings.h: the driver's registry key under HKEY_LOCAL_MACHINE,
// in the 32-bit view that 32-bit J2534 applications and the driver DLL see. The registry is
// used through its wide (UTF-16) functions; the store's texts are UTF-8.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/wide_text.h"

namespace zk::settings {
namespace {

constexpr wchar_t kKeyPath[] = L"SOFTWARE\\PassThruSupport.04.04\\Lorvane - Zentrik";
// Where a 64-bit view shows the 32-bit key; tried when the first path cannot be opened.
constexpr wchar_t kWow64KeyPath[] =
    L"SOFTWARE\\Wow6432Node\\PassThruSupport.04.04\\Lorvane - Zentrik";

// A value name as the registry takes it; names are ASCII, so an invalid one is simply not found.
std::wstring WideName(const std::string& name) {
  std::wstring wide;
  (void)wide_text::FromUtf8(name, &wide);
  return wide;
}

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
    // UTF-16 units, little-endian; an odd last byte is no unit. The stored text need not end
    // with a terminator; it ends at the first one.
    std::wstring wide(data.size() / 2, L'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    *out = wide_text::ToUtf8(wide.c_str(), std::wcslen(wide.c_str()));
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
    return RegQueryValueExW(key_, WideName(name).c_str(), nullptr, nullptr, nullptr, nullptr) !=
           ERROR_FILE_NOT_FOUND;
  }

  int SetString(const std::string& name, const std::string& value) override {
    std::wstring wide;
    if (!wide_text::FromUtf8(value, &wide)) return ERROR_NO_UNICODE_TRANSLATION;
    return static_cast<int>(RegSetValueExW(
        key_, WideName(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
        static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))));
  }

  int SetDword(const std::string& name, uint32_t value) override {
    BYTE data[4];
    for (int i = 0; i < 4; ++i) data[i] = static_cast<BYTE>(value >> (8 * i));
    return static_cast<int>(
        RegSetValueExW(key_, WideName(name).c_str(), 0, REG_DWORD, data, sizeof(data)));
  }

 private:
  // Reads the type and the bytes of a value; false when it is missing or cannot be read.
  bool Query(const std::string& name, DWORD* type, std::vector<uint8_t>* data) const {
    std::wstring wide_name = WideName(name);
    // The value may grow between asking for its size and reading it; then ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD size = 0;
      if (RegQueryValueExW(key_, wide_name.c_str(), nullptr, type, nullptr, &size) !=
          ERROR_SUCCESS) {
        return false;
      }
      data->resize(size + 2);  // never empty, so data() is a valid buffer
      size = static_cast<DWORD>(data->size());
      LSTATUS status =
          RegQueryValueExW(key_, wide_name.c_str(), nullptr, type, data->data(), &size);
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
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key);
  if (status != ERROR_SUCCESS) {
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWow64KeyPath, 0, KEY_QUERY_VALUE, &key);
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
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return Failed(status);
  *created = disposition == REG_CREATED_NEW_KEY;
  *out = std::make_unique<RegistryStore>(key);
  return 0;
}

}  // namespace zk::settings
