// Runs a command line under Windows with its standard output and error captured in one pipe,
// for the Windows test programs that drive a built tool (zkctl.exe, zkobd.exe).
#ifndef ZK_TESTS_WINDOWS_RUN_CAPTURED_H_
#define ZK_TESTS_WINDOWS_RUN_CAPTURED_H_

#include <windows.h>

#include <string>

namespace zk::wine {

struct CapturedRun {
  bool started = false;
  DWORD exit_code = 0xFFFFFFFF;
  std::string output;  // standard output and standard error, interleaved
};

// Runs `command`; waits at most `limit_ms` for its end after its output has closed.
inline CapturedRun RunCaptured(std::string command, DWORD limit_ms = 60000) {
  CapturedRun run;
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
    if (WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &run.exit_code);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  return run;
}

}  // namespace zk::wine

#endif  // ZK_TESTS_WINDOWS_RUN_CAPTURED_H_
