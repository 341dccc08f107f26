#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "tools/zkctl/console.h"

namespace zk::ctl {

namespace {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnSignal(int) { g_interrupted.store(true); }

}  // namespace

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked receive returns and the loop sees the flag
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

const char* RegisteredLibraryValue() { return "FUNCTION_LIB"; }

}  // namespace zk::ctl
