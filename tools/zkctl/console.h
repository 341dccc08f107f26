// The console facilities zkctl needs from the OS: Ctrl-C as a request to stop, terminal checks,
// and where the settings name the registered driver library. Backends: console_posix.cc,
// console_windows.cc.
#ifndef ZK_TOOLS_ZKCTL_CONSOLE_H_
#define ZK_TOOLS_ZKCTL_CONSOLE_H_

#include <cstdio>

namespace zk::ctl {

// From now on Ctrl-C (POSIX: SIGINT and SIGTERM; Windows: the console's Ctrl-C, Ctrl-Break and
// close events) no longer ends the process but sets the flag that `Interrupted` reads. Blocking
// system calls are not restarted, so waits end early. Call once, from the main thread.
void CatchInterrupts();

// Whether a stop was requested since `CatchInterrupts`. Safe from any thread.
bool Interrupted();

// Whether `stream` is a terminal (for progress shown as a bar rather than as lines).
bool IsTerminal(std::FILE* stream);

// The settings value that names the registered J2534 driver library: "FUNCTION_LIB" in the
// Linux passthru file, "FunctionLibrary" in the Windows registry key.
const char* RegisteredLibraryValue();

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_CONSOLE_H_
