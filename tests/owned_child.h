// Child processes that a test owns: each leads a process group of its own, is killed by the
// kernel when the test process ends in any way (also by SIGKILL or a crash), and is stopped
// together with everything it started. Linux only.
//
//   pid_t pid = fork();
//   if (pid == 0) { BecomeOwnedChild(parent); ...; execv(...); _exit(127); }
//   OwnChild(pid);            // in the test, right after fork
//   ...
//   KillOwnedChild(pid);      // on every way out that has not reaped it
//
// The parent-death signal follows the thread that forked: start children from a thread that
// outlives them (the test's own thread).
#ifndef ZK_TESTS_OWNED_CHILD_H_
#define ZK_TESTS_OWNED_CHILD_H_

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zk::testing {

// In the child between fork and exec (only async-signal-safe calls): a process group of its own
// and SIGKILL when the test process `parent` ends. Ends the child when the parent is already gone.
inline void BecomeOwnedChild(pid_t parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

// In the test right after fork: the same process group, so that KillOwnedChild reaches it even
// when the child has not run yet.
inline void OwnChild(pid_t pid) { setpgid(pid, pid); }

// Kills the child's process group and reaps the child.
inline void KillOwnedChild(pid_t pid) {
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace zk::testing

#endif  // ZK_TESTS_OWNED_CHILD_H_
