// The exit codes of zkctl, one meaning each, so that scripts can tell failures apart.
#ifndef ZK_TOOLS_ZKCTL_EXIT_CODE_H_
#define ZK_TOOLS_ZKCTL_EXIT_CODE_H_

namespace zk::ctl {

enum ExitCode : int {
  kExitOk = 0,
  kExitAdapterFailed = 1,  // the adapter answered with a failure, or a prompt was declined
  kExitUsage = 2,          // bad command line or argument
  kExitUnreachable = 3,    // the adapter (or the driver's adapter) did not answer or timed out
  kExitBadInput = 4,       // an input file (image, driver library) cannot be used
  kExitDownloadFailed = 5,
};

// The table above for people: shown by --help and in the README.
inline constexpr const char kExitCodeHelp[] =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the adapter answered with a failure (or a confirmation was declined)\n"
    "  2  usage error\n"
    "  3  adapter not reachable or timed out\n"
    "  4  bad input file\n"
    "  5  download failed\n";

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_EXIT_CODE_H_
