// How the updater waits to be stopped while it has no window of its own.
#ifndef ZK_UPDATER_STOP_H_
#define ZK_UPDATER_STOP_H_

namespace zk::updater {

// Called once, first thing in main, before any thread starts: threads started later leave the
// stop signals (SIGINT, SIGTERM) to WaitForStop. On Windows it sets up what WaitForStop waits
// for: a console control handler and a hidden window of the program's own (on a thread of its
// own).
void PrepareStop();

// Returns when the program is asked to stop. POSIX: SIGINT or SIGTERM (stop_posix.cc).
// Windows (stop_win.cc): Ctrl-C, Ctrl-Break or the close of the program's console (when it has
// one), WM_CLOSE to its hidden window (taskkill without /F), or the end of the session; for a
// console's close and the session's end the system waits a few seconds for the program to end.
// Called by one thread, after PrepareStop.
void WaitForStop();

}  // namespace zk::updater

#endif  // ZK_UPDATER_STOP_H_
