// The registry backend of platform/settings under Wine: the store's key in the 32-bit view of
// HKEY_LOCAL_MACHINE, written and read through the real registry API (its wide functions).
//
//   settings_wine_test.exe [loopback address] [native build dir] [scratch dir]
//
// The Wine prefix is kept between runs, so the program removes the key before and after.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/settings.h"
#include "tests/windows/wine_check.h"

namespace zk::settings {
namespace {

constexpr char kKey[] = "SOFTWARE\\PassThruSupport.04.04\\Lorvane - Zentrik";
constexpr char kWow64Key[] = "SOFTWARE\\Wow6432Node\\PassThruSupport.04.04\\Lorvane - Zentrik";

void DeleteKeys() {
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY, 0);
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0);
  RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kWow64Key, KEY_WOW64_64KEY, 0);
}

// Sets a value of any type in the store's key (32-bit view), bypassing the store.
LSTATUS SetRaw(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  LSTATUS st = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                               KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return st;
  st = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return st;
}

// The type and size of a value as the registry holds it (32-bit view).
bool RawType(const char* name, DWORD* type, DWORD* size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  LSTATUS st = RegQueryValueExA(key, name, nullptr, type, nullptr, size);
  RegCloseKey(key);
  return st == ERROR_SUCCESS;
}

void MissingKeyIsFileNotFound() {
  DeleteKeys();
  SetLastError(0);
  std::unique_ptr<Store> store;
  ZK_CHECK_EQ(Store::OpenForRead(&store), ERROR_FILE_NOT_FOUND);
  ZK_CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ZK_CHECK(store == nullptr);
}

void WriteThenRead() {
  DeleteKeys();
  std::unique_ptr<WritableStore> writer;
  bool created = false;
  ZK_REQUIRE_EQ(WritableStore::OpenForWrite(&writer, &created), 0);
  ZK_CHECK(created);
  ZK_CHECK_EQ(writer->SetString("DeviceIp", "127.0.9.21"), 0);
  ZK_CHECK_EQ(writer->SetDword("Debug", 1), 0);
  ZK_CHECK_EQ(writer->SetString("LogsDirectory", "C:\\Temp\\zk logs"), 0);
  ZK_CHECK_EQ(writer->SetString("lng", "da"), 0);
  writer.reset();
  ZK_REQUIRE_EQ(WritableStore::OpenForWrite(&writer, &created), 0);
  ZK_CHECK(!created);

  // The registry holds the registry's own types.
  DWORD type = 0;
  DWORD size = 0;
  ZK_CHECK(RawType("DeviceIp", &type, &size));
  ZK_CHECK_EQ(type, static_cast<DWORD>(REG_SZ));
  ZK_CHECK_EQ(size, 11u);  // text and terminator
  ZK_CHECK(RawType("Debug", &type, &size));
  ZK_CHECK_EQ(type, static_cast<DWORD>(REG_DWORD));
  ZK_CHECK_EQ(size, 4u);
#ifdef _WIN64
  // Written in the 32-bit view: the 64-bit view has no such key.
  HKEY key;
  ZK_CHECK_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_FILE_NOT_FOUND);
#endif

  std::unique_ptr<Store> store;
  ZK_REQUIRE_EQ(Store::OpenForRead(&store), 0);
  std::string text;
  ZK_CHECK(store->GetString("DeviceIp", &text));
  ZK_CHECK_EQ(text, "127.0.9.21");
  ZK_CHECK(store->GetString("LogsDirectory", &text));
  ZK_CHECK_EQ(text, "C:\\Temp\\zk logs");
  ZK_CHECK(store->GetString("lng", &text));
  ZK_CHECK_EQ(text, "da");
  uint32_t n = 0;
  ZK_CHECK(store->GetDword("Debug", &n));
  ZK_CHECK_EQ(n, 1u);

  text = "unchanged";
  n = 42;
  ZK_CHECK(!store->GetString("Debug", &text));
  ZK_CHECK(!store->GetDword("DeviceIp", &n));
  ZK_CHECK(!store->GetString("Missing", &text));
  ZK_CHECK(!store->GetDword("Missing", &n));
  ZK_CHECK_EQ(text, "unchanged");
  ZK_CHECK_EQ(n, 42u);
}

void OtherRegistryTypes() {
  DeleteKeys();
  const char expand[] = "%TEMP%\\zk";
  const char no_terminator[] = {'a', 'b', 'c'};
  const char multi[] = "one\0two\0";
  const uint64_t five = 5;
  const uint64_t big = 0x100000000ull;
  const uint8_t bytes[4] = {1, 0, 0, 0};
  ZK_REQUIRE_EQ(SetRaw("Expand", REG_EXPAND_SZ, expand, sizeof(expand)), ERROR_SUCCESS);
  ZK_REQUIRE_EQ(SetRaw("NoTerminator", REG_SZ, no_terminator, 3), ERROR_SUCCESS);
  ZK_REQUIRE_EQ(SetRaw("Multi", REG_MULTI_SZ, multi, sizeof(multi)), ERROR_SUCCESS);
  ZK_REQUIRE_EQ(SetRaw("Q5", REG_QWORD, &five, 8), ERROR_SUCCESS);
  ZK_REQUIRE_EQ(SetRaw("QBig", REG_QWORD, &big, 8), ERROR_SUCCESS);
  ZK_REQUIRE_EQ(SetRaw("Binary", REG_BINARY, bytes, 4), ERROR_SUCCESS);

  std::unique_ptr<Store> store;
  ZK_REQUIRE_EQ(Store::OpenForRead(&store), 0);
  std::string text;
  ZK_CHECK(store->GetString("Expand", &text));
  ZK_CHECK_EQ(text, "%TEMP%\\zk");  // not expanded
  ZK_CHECK(store->GetString("NoTerminator", &text));
  ZK_CHECK_EQ(text, "abc");
  ZK_CHECK(!store->GetString("Multi", &text));
  uint32_t n = 0;
  ZK_CHECK(store->GetDword("Q5", &n));
  ZK_CHECK_EQ(n, 5u);
  n = 42;
  ZK_CHECK(!store->GetDword("QBig", &n));
  ZK_CHECK(!store->GetDword("Binary", &n));
  ZK_CHECK(!store->GetString("Binary", &text));
  ZK_CHECK_EQ(n, 42u);
}

// A key that exists only under the Wow6432Node path is found too. (On 64-bit Windows that path
// is the 32-bit view itself; on 32-bit Windows it is a key of its own.)
void KeyUnderWow6432NodeIsFound() {
  DeleteKeys();
  HKEY key;
  ZK_REQUIRE_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kWow64Key, 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                ERROR_SUCCESS);
  const char ip[] = "127.0.9.22";
  LSTATUS st =
      RegSetValueExA(key, "DeviceIp", 0, REG_SZ, reinterpret_cast<const BYTE*>(ip), sizeof(ip));
  RegCloseKey(key);
  ZK_REQUIRE_EQ(st, ERROR_SUCCESS);

  std::unique_ptr<Store> store;
  ZK_REQUIRE_EQ(Store::OpenForRead(&store), 0);
  std::string text;
  ZK_CHECK(store->GetString("DeviceIp", &text));
  ZK_CHECK_EQ(text, "127.0.9.22");
}

// A folder with letters beyond ASCII (the folder picker gives its path in UTF-8) is stored as
// the same UTF-16 text that the wide registry functions read, and read back as the same UTF-8:
// the value names the folder that was picked, not another one.
void NonAsciiFolderIsStoredAsUtf16() {
  DeleteKeys();
  // "Logbøger Ελ Ж 😀": two-, three-(none) and four-byte UTF-8, a UTF-16 surrogate pair.
  const char kNameUtf8[] = "Logb\xC3\xB8ger \xCE\x95\xCE\xBB \xD0\x96 \xF0\x9F\x98\x80";
  const wchar_t kNameWide[] = L"Logb\u00F8ger \u0395\u03BB \u0416 \xD83D\xDE00";
  wchar_t cwd[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, cwd);
  ZK_REQUIRE(length > 0 && length < MAX_PATH);
  std::wstring folder = std::wstring(cwd, length) + L"\\" + kNameWide;
  ZK_REQUIRE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  std::string cwd_utf8;
  for (DWORD i = 0; i < length; ++i) {
    ZK_REQUIRE(cwd[i] < 0x80);  // the scratch directory is plain ASCII
    cwd_utf8 += static_cast<char>(cwd[i]);
  }
  const std::string folder_utf8 = cwd_utf8 + "\\" + kNameUtf8;

  std::unique_ptr<WritableStore> writer;
  bool created = false;
  ZK_REQUIRE_EQ(WritableStore::OpenForWrite(&writer, &created), 0);
  ZK_CHECK_EQ(writer->SetString("LogsDirectory", folder_utf8), 0);

  HKEY key;
  ZK_REQUIRE_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key),
                ERROR_SUCCESS);
  wchar_t raw[MAX_PATH] = {};
  DWORD type = 0;
  DWORD size = sizeof(raw) - sizeof(wchar_t);
  LSTATUS st =
      RegQueryValueExW(key, L"LogsDirectory", nullptr, &type, reinterpret_cast<BYTE*>(raw), &size);
  ZK_CHECK_EQ(st, ERROR_SUCCESS);
  ZK_CHECK_EQ(type, static_cast<DWORD>(REG_SZ));
  ZK_CHECK_EQ(size, static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  ZK_CHECK(folder == raw);
  DWORD attributes = GetFileAttributesW(raw);
  ZK_CHECK(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));

  // A value another program stored with the wide functions reads as UTF-8.
  const wchar_t kOther[] = L"C:\\Temp\\\u00C6bler";
  ZK_REQUIRE_EQ(RegCloseKey(key), ERROR_SUCCESS);
  ZK_REQUIRE_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key),
                ERROR_SUCCESS);
  st = RegSetValueExW(key, L"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(kOther),
                      sizeof(kOther));
  RegCloseKey(key);
  ZK_REQUIRE_EQ(st, ERROR_SUCCESS);

  std::unique_ptr<Store> store;
  ZK_REQUIRE_EQ(Store::OpenForRead(&store), 0);
  std::string text;
  ZK_CHECK(store->GetString("LogsDirectory", &text));
  ZK_CHECK_EQ(text, folder_utf8);
  ZK_CHECK(store->GetString("Other", &text));
  ZK_CHECK_EQ(text, std::string("C:\\Temp\\\xC3\x86"
                                "bler"));

  // Bytes that are not UTF-8 are refused and change nothing.
  ZK_CHECK_EQ(writer->SetString("LogsDirectory", "C:\\Temp\\\xFF"), ERROR_NO_UNICODE_TRANSLATION);
  ZK_CHECK(store->GetString("LogsDirectory", &text));
  ZK_CHECK_EQ(text, folder_utf8);
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace zk::settings

int main() {
  using namespace zk::settings;
  zk::wine::Run("MissingKeyIsFileNotFound", MissingKeyIsFileNotFound);
  zk::wine::Run("WriteThenRead", WriteThenRead);
  zk::wine::Run("OtherRegistryTypes", OtherRegistryTypes);
  zk::wine::Run("KeyUnderWow6432NodeIsFound", KeyUnderWow6432NodeIsFound);
  zk::wine::Run("NonAsciiFolderIsStoredAsUtf16", NonAsciiFolderIsStoredAsUtf16);
  DeleteKeys();
  return zk::wine::Finish();
}
