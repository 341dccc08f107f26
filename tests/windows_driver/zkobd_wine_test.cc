// zkobd.exe, a J2534 application, loads J2534zk.dll by path and reads the VIN from a zksim that
// scripts/test-windows runs natively; the driver finds it through the registry settings that
// this program writes.
//
//   zkobd_wine_test.exe <loopback address of zksim> [native build dir] [scratch dir]
//
// zkobd.exe and J2534zk.dll are copied beside this program after each build.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/windows/run_captured.h"
#include "tests/windows/wine_check.h"
#include "tests/windows_driver/driver_settings.h"

namespace {

constexpr char kVin[] = "VIN: 1ZKSM5AE0RA123456";
constexpr DWORD kRunMs = 60000;

void ReadsTheVinThroughTheDll(const std::string& address) {
  // Tests talk to loopback only.
  ZK_REQUIRE(address.rfind("127.", 0) == 0);
  zk::wine::DeleteDriverKeys();
  ZK_REQUIRE(zk::wine::WriteDriverSettings(address, 0, ""));
  std::string dir = zk::wine::ExeDirectory();
  zk::wine::CapturedRun run =
      zk::wine::RunCaptured("\"" + dir + "\\zkobd.exe\" \"" + dir + "\\J2534zk.dll\"", kRunMs);
  std::printf("%s", run.output.c_str());
  ZK_REQUIRE(run.started);
  ZK_CHECK_EQ(run.exit_code, DWORD{0});
  ZK_CHECK(run.output.find(kVin) != std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = argc > 1 ? argv[1] : "";
  zk::wine::Run("ReadsTheVinThroughTheDll", [&] { ReadsTheVinThroughTheDll(address); });
  zk::wine::DeleteDriverKeys();
  return zk::wine::Finish();
}
