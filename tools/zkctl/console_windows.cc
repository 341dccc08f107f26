#include <io.h>
#include <windows.h>

#include <atomic>

#include "tools/zkctl/console.h"

namespace zk::ctl {

namespace {

std::atomic<bool> g_interrupted{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_interrupted.store(true);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return g_interrupted.load(); }

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

const char* RegisteredLibraryValue() { return "FunctionLibrary"; }

}  // namespace zk::ctl
