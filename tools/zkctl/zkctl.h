// zkctl: the command-line client for the adapter. `Main` is the whole program behind main().
#ifndef ZK_TOOLS_ZKCTL_ZKCTL_H_
#define ZK_TOOLS_ZKCTL_ZKCTL_H_

namespace zk::ctl {

// Parses the command line, runs the subcommand and returns the exit code (exit_code.h). Writes
// to standard output and standard error and reads standard input (confirmations).
int Main(int argc, char** argv);

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_ZKCTL_H_
