// Runs a built command-line tool as a child process, as a shell or script would: arguments,
// extra environment, standard input from a text, standard output and error captured in files of
// a scratch directory. The child leads a process group of its own and dies with the test process
// (tests/owned_child.h): start it from the thread that outlives it. Linux only.
#ifndef ZK_TESTS_ZKCTL_TOOL_PROCESS_H_
#define ZK_TESTS_ZKCTL_TOOL_PROCESS_H_

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zk::ctl::testing {

class ToolProcess {
 public:
  // Output files go to `scratch`, which must exist; `name` keeps several runs apart there.
  ToolProcess(std::filesystem::path scratch, std::string name);
  ~ToolProcess();  // kills a child still running, with its process group, and reaps it
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // Starts `argv` (argv[0] is the program's path) with `env` set on top of this process's
  // environment and `input` as its standard input. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& input = "");
  // Sends SIGINT to the child's process group, as Ctrl-C in a terminal does.
  void Interrupt();
  // Waits for the end; the exit code, or -1 when it ended by a signal.
  int Wait();
  // Waits until standard output holds at least `lines` lines or the child has ended; false
  // when it ended first or `limit_ms` passed (a generous limit against hangs, not a timing).
  bool WaitForLines(size_t lines, int limit_ms);

  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path out_, err_, in_;
  pid_t pid_ = -1;
  int status_ = 0;
};

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// Start plus Wait.
ToolRun RunTool(const std::filesystem::path& scratch, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env, const std::string& input = "");

}  // namespace zk::ctl::testing

#endif  // ZK_TESTS_ZKCTL_TOOL_PROCESS_H_
