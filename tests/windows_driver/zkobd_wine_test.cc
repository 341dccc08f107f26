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

#include "tests/windows/wine_check.h"
#include "tests/windows_driver/driver_settings.h"

namespace {

constexpr char kVin[] = "VIN: 1ZKSM5AE0RA123456";
constexpr DWORD kRunMs = 60000;

struct Run {
  bool started = false;
  DWORD exit_code = 1;
  std::string output;
};

// Runs `command` with its standard output and error in a pipe; returns what it wrote.
Run RunCaptured(std::string command) {
  Run run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  run.started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process) != 0;
  CloseHandle(write_end);  // the child holds the only writing end now
  if (run.started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
      run.output.append(buffer, n);
    }
    if (WaitForSingleObject(process.hProcess, kRunMs) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &run.exit_code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  return run;
}

void ReadsTheVinThroughTheDll(const std::string& address) {
  // Tests talk to loopback only.
  ZK_REQUIRE(address.rfind("127.", 0) == 0);
  zk::wine::DeleteDriverKeys();
  ZK_REQUIRE(zk::wine::WriteDriverSettings(address, 0, ""));
  std::string dir = zk::wine::ExeDirectory();
  Run run = RunCaptured("\"" + dir + "\\zkobd.exe\" \"" + dir + "\\J2534zk.dll\"");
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
