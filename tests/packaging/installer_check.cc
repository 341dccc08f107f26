// Checks what the Windows installer left, for tests/packaging/windows_installer_test, which
// runs the installer and the uninstaller (with /S) and this program after each:
//
//   installer_check.exe installed   <loopback address of zksim>
//   installer_check.exe reinstalled <loopback address of zksim>
//   installer_check.exe removed
//
// installed:   the registration of zkupdater's first start, pointing at installed files that
//              exist; the Start-menu entry; then stores the user's settings (DeviceIp = the
//              simulator's address, Debug, LogsDirectory, lng) and runs zkobd.exe (beside this
//              program) as a J2534 application, which finds the driver through the registry and
//              reads the VIN; the installed zkctl.exe reads the adapter's identity.
// reinstalled: the same registration, the user's settings kept, zkobd.exe reads the VIN again.
// removed:     no installed file, no Start-menu entry, no driver key, no J2534 parent key left
//              empty, no uninstall entry.
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/windows/run_captured.h"
#include "tests/windows/wine_check.h"
#include "tests/windows_driver/driver_settings.h"

namespace {

constexpr char kJ2534Key[] = "SOFTWARE\\PassThruSupport.04.04";
constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentrik";
constexpr char kVin[] = "1ZKSM5AE0RA123456";

struct Value {
  bool exists = false;
  DWORD type = 0;
  std::string text;
  DWORD number = 0;
};

Value Read(const char* name) {
  Value v;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, zk::wine::kDriverKey, 0, KEY_READ | KEY_WOW64_32KEY,
                    &key) != ERROR_SUCCESS) {
    return v;
  }
  BYTE data[1024] = {};
  DWORD size = sizeof(data) - 1;
  v.exists = RegQueryValueExA(key, name, nullptr, &v.type, data, &size) == ERROR_SUCCESS;
  if (v.type == REG_SZ) v.text = reinterpret_cast<char*>(data);
  if (v.type == REG_DWORD) std::memcpy(&v.number, data, sizeof(v.number));
  RegCloseKey(key);
  return v;
}

bool KeyExists(const char* path, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string MenuFolder() {
  char path[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, path);
  return std::string(path) + "\\Zentrik";
}

// The folder the installer chose: where FunctionLibrary points.
std::string InstallFolder() {
  std::string library = Read("FunctionLibrary").text;
  return library.substr(0, library.find_last_of('\\'));
}

void SetText(const char* name, const std::string& value) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, zk::wine::kDriverKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                    &key) == ERROR_SUCCESS) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
  }
}

void SetNumber(const char* name, DWORD value) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, zk::wine::kDriverKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                    &key) == ERROR_SUCCESS) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
  }
}

// The fifteen values of zkupdater's first start, at the installed files.
void CheckRegistration(const std::string& device_ip) {
  const std::string dir = InstallFolder();
  ZK_REQUIRE(!dir.empty());
  std::printf("installed in %s\n", dir.c_str());
  struct Text {
    const char* name;
    std::string value;
  };
  const Text texts[] = {{"ConfigApplication", dir + "\\zkupdater.exe"},
                        {"FunctionLibrary", dir + "\\J2534zk.dll"},
                        {"Name", "Zentrik"},
                        {"Vendor", "Lorvane"},
                        {"DeviceIp", device_ip}};
  for (const Text& t : texts) {
    Value v = Read(t.name);
    ZK_CHECK_EQ(v.type, static_cast<DWORD>(REG_SZ));
    ZK_CHECK_EQ(v.text, t.value);
  }
  const std::pair<const char*, DWORD> flags[] = {
      {"CAN", 1},          {"ISO14230", 1},   {"ISO15765", 1},     {"ISO9141", 1},
      {"J1850PWM", 1},     {"J1850VPW", 1},   {"SCI_A_ENGINE", 0}, {"SCI_A_TRANS", 0},
      {"SCI_B_ENGINE", 0}, {"SCI_B_TRANS", 0}};
  for (const auto& [name, number] : flags) {
    Value v = Read(name);
    ZK_CHECK_EQ(v.type, static_cast<DWORD>(REG_DWORD));
    ZK_CHECK_EQ(v.number, number);
  }
  for (const char* file : {"J2534zk.dll", "zkupdater.exe", "zkctl.exe", "uninstall.exe"}) {
    ZK_CHECK(FileExists(dir + "\\" + file));
  }
  ZK_CHECK(FileExists(MenuFolder() + "\\Zentrik updater.lnk"));
  ZK_CHECK(KeyExists(kUninstallKey, 0));
}

// zkobd.exe, given no library, finds it as J2534 applications do and reads the VIN through it.
void CheckJ2534Application() {
  zk::wine::CapturedRun run =
      zk::wine::RunCaptured("\"" + zk::wine::ExeDirectory() + "\\zkobd.exe\"");
  std::printf("%s", run.output.c_str());
  ZK_REQUIRE(run.started);
  ZK_CHECK_EQ(run.exit_code, DWORD{0});
  ZK_CHECK(run.output.find("loaded " + Read("FunctionLibrary").text) != std::string::npos);
  ZK_CHECK(run.output.find(std::string("VIN: ") + kVin) != std::string::npos);
}

// The installed zkctl.exe: the driver beside it is the registered one, and it reaches the
// adapter at the stored DeviceIp.
void CheckInstalledZkctl(const std::string& address) {
  const std::string zkctl = "\"" + InstallFolder() + "\\zkctl.exe\" ";
  zk::wine::CapturedRun reg = zk::wine::RunCaptured(zkctl + "register");
  std::printf("%s", reg.output.c_str());
  ZK_CHECK_EQ(reg.exit_code, DWORD{0});
  ZK_CHECK(reg.output.find("already registered: " + Read("FunctionLibrary").text) !=
           std::string::npos);
  zk::wine::CapturedRun info = zk::wine::RunCaptured(zkctl + "--json info");
  std::printf("%s", info.output.c_str());
  ZK_CHECK_EQ(info.exit_code, DWORD{0});
  ZK_CHECK(info.output.find("\"host\":\"" + address + ":53983\"") != std::string::npos);
}

void Installed(const std::string& address) {
  CheckRegistration("192.168.1.3");
  for (const char* name : {"Debug", "LogsDirectory", "lng"}) ZK_CHECK(!Read(name).exists);
  // The user's settings, as zkupdater stores them.
  SetText("DeviceIp", address);
  SetNumber("Debug", 0);
  SetText("LogsDirectory", "C:\\Zentrik logs");
  SetText("lng", "de");
  CheckJ2534Application();
  CheckInstalledZkctl(address);
}

void Reinstalled(const std::string& address) {
  CheckRegistration(address);
  Value debug = Read("Debug");
  ZK_CHECK_EQ(debug.type, static_cast<DWORD>(REG_DWORD));
  ZK_CHECK_EQ(debug.number, DWORD{0});
  ZK_CHECK_EQ(Read("LogsDirectory").text, "C:\\Zentrik logs");
  ZK_CHECK_EQ(Read("lng").text, "de");
  CheckJ2534Application();
}

void Removed(const std::string& dir) {
  for (const char* file : {"J2534zk.dll", "zkupdater.exe", "zkctl.exe", "uninstall.exe"}) {
    ZK_CHECK(!FileExists(dir + "\\" + file));
  }
  ZK_CHECK(!FileExists(dir));
  ZK_CHECK(!FileExists(MenuFolder()));
  ZK_CHECK(!KeyExists(zk::wine::kDriverKey, KEY_WOW64_32KEY));
  ZK_CHECK(!KeyExists(kJ2534Key, KEY_WOW64_32KEY));
  ZK_CHECK(!KeyExists(kUninstallKey, 0));
}

}  // namespace

int main(int argc, char** argv) {
  std::string step = argc > 1 ? argv[1] : "";
  std::string argument = argc > 2 ? argv[2] : "";
  if (step == "installed" || step == "reinstalled") {
    if (argument.rfind("127.", 0) != 0) {  // tests talk to loopback only
      std::printf("installer_check: needs the loopback address of zksim\n");
      return 1;
    }
    zk::wine::Run(step.c_str(),
                  [&] { step == "installed" ? Installed(argument) : Reinstalled(argument); });
  } else if (step == "removed" && !argument.empty()) {
    zk::wine::Run("removed", [&] { Removed(argument); });
  } else {
    std::printf("usage: installer_check.exe installed|reinstalled ADDRESS | removed FOLDER\n");
    return 2;
  }
  return zk::wine::Finish();
}
