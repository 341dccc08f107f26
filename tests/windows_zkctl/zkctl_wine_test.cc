// zkctl.exe info against a zksim that scripts/test-windows runs natively: at --host, and at the
// DeviceIp of the registry settings that this program writes; then an address where nothing
// listens (exit 3); register refusing what is not a J2534 driver (exit 4).
//
//   zkctl_wine_test.exe <loopback address of zksim> [native build dir] [scratch dir]
//
// zkctl.exe is copied beside this program after each build.
#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/windows/run_captured.h"
#include "tests/windows/wine_check.h"
#include "tests/windows_driver/driver_settings.h"

namespace {

using nlohmann::json;

std::string Zkctl(const std::string& args) {
  return "\"" + zk::wine::ExeDirectory() + "\\zkctl.exe\" " + args;
}

// The JSON document on the last line of the output (messages for people come first).
json LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t start = text.find_last_of('\n');
  return json::parse(start == std::string::npos ? text : text.substr(start + 1), nullptr, false);
}

void CheckInfo(const zk::wine::CapturedRun& run, const std::string& address) {
  std::printf("%s", run.output.c_str());
  ZK_REQUIRE(run.started);
  ZK_CHECK_EQ(run.exit_code, DWORD{0});
  json doc = LastLine(run.output);
  ZK_REQUIRE(!doc.is_discarded());
  ZK_CHECK(doc["ok"] == true);
  ZK_CHECK(doc["host"] == address + ":53983");
  ZK_CHECK(doc["mode"] == "firmware");
  ZK_CHECK(doc["hardware_type"] == 0xFF01);
  ZK_CHECK(doc["serial_number"] == 4242);
  ZK_CHECK(doc["serial_text"] == "ZK4242");
  ZK_CHECK(doc["battery_mv"] == 12600);
}

void InfoAtHost(const std::string& address) {
  CheckInfo(zk::wine::RunCaptured(Zkctl("--host " + address + " info --json")), address);
}

void InfoAtStoredDeviceIp(const std::string& address) {
  zk::wine::DeleteDriverKeys();
  ZK_REQUIRE(zk::wine::WriteDriverSettings(address, 0, ""));
  CheckInfo(zk::wine::RunCaptured(Zkctl("--json info")), address);
}

void InfoWhereNothingListens(const std::string& address) {
  // The simulator's address with the last field changed: loopback, and nobody there.
  std::string nobody = address.substr(0, address.rfind('.')) + ".250";
  zk::wine::CapturedRun run = zk::wine::RunCaptured(Zkctl("--host " + nobody + " info"));
  std::printf("%s", run.output.c_str());
  ZK_REQUIRE(run.started);
  ZK_CHECK_EQ(run.exit_code, DWORD{3});
  ZK_CHECK(run.output.find("adapter " + nobody + ":53983 did not answer") != std::string::npos);
}

// zkctl.exe register refuses what is not a J2534 driver: the default J2534zk.dll beside
// zkctl.exe (there is none in this folder), and a --lib that is a program; no key is written.
void RegisterRefusesWhatIsNotADriver() {
  zk::wine::DeleteDriverKeys();
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"register",
       "J2534zk.dll does not exist (the default): give the path of the J2534 driver "
       "library with --lib"},
      {"register --lib \"" + zk::wine::ExeDirectory() + "\\zkctl.exe\"",
       "zkctl.exe has no PassThruOpen: give the path of the J2534 driver library with --lib"},
  };
  for (const Case& c : cases) {
    zk::wine::CapturedRun run = zk::wine::RunCaptured(Zkctl(c.args));
    std::printf("%s", run.output.c_str());
    ZK_REQUIRE(run.started);
    ZK_CHECK_EQ(run.exit_code, DWORD{4});
    ZK_CHECK(run.output.find(c.message) != std::string::npos);
    HKEY key;
    bool written = RegOpenKeyExA(HKEY_LOCAL_MACHINE, zk::wine::kDriverKey, 0,
                                 KEY_READ | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS;
    if (written) RegCloseKey(key);
    ZK_CHECK(!written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "";
  if (address.rfind("127.", 0) != 0) {  // tests talk to loopback only
    std::printf("zkctl_wine_test: needs a loopback address, not '%s'\n", address.c_str());
    return 1;
  }
  zk::wine::Run("InfoAtHost", [&] { InfoAtHost(address); });
  zk::wine::Run("InfoAtStoredDeviceIp", [&] { InfoAtStoredDeviceIp(address); });
  zk::wine::Run("InfoWhereNothingListens", [&] { InfoWhereNothingListens(address); });
  zk::wine::Run("RegisterRefusesWhatIsNotADriver", RegisterRefusesWhatIsNotADriver);
  zk::wine::DeleteDriverKeys();
  return zk::wine::Finish();
}
