// How the updater waits to be stopped while it has no window of its own.
#ifndef ZK_UPDATER_STOP_H_
#define ZK_UPDATER_STOP_H_

namespace zk::updater {

// Called first thing in main, before any thread starts: threads started later leave the stop
// signals (SIGINT, SIGTERM) to WaitForStop.
void PrepareStop();

// Returns when the program is asked to stop (POSIX: SIGINT or SIGTERM). On Windows it returns
// never; the process is ended from outside.
void WaitForStop();

}  // namespace zk::updater

#endif  // ZK_UPDATER_STOP_H_
