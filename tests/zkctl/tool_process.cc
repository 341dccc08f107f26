#include "tests/zkctl/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/owned_child.h"

extern char** environ;

namespace zk::ctl::testing {

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment with `extra` set on top.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (extra.count(name) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the child after fork: `path` opened with `flags` as descriptor `fd`.
void Redirect(int fd, const char* path, int flags) {
  int opened = open(path, flags, 0600);
  if (opened < 0) _exit(127);
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

ToolProcess::ToolProcess(std::filesystem::path scratch, std::string name)
    : out_(scratch / (name + ".out")),
      err_(scratch / (name + ".err")),
      in_(scratch / (name + ".in")) {}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) zk::testing::KillOwnedChild(pid_);
}

bool ToolProcess::Start(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& env, const std::string& input) {
  std::ofstream(in_, std::ios::binary) << input;
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = Environment(env);
  std::vector<char*> arg_p = Pointers(args);
  std::vector<char*> env_p = Pointers(environment);
  // A byte on this pipe (closed by a successful exec) says that the program did not start.
  int failed[2];
  if (pipe2(failed, O_CLOEXEC) != 0) return false;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    zk::testing::BecomeOwnedChild(parent);
    Redirect(0, in_.c_str(), O_RDONLY);
    Redirect(1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    Redirect(2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    execve(arg_p[0], arg_p.data(), env_p.data());
    char byte = 1;
    (void)!write(failed[1], &byte, 1);
    _exit(127);
  }
  if (pid_ > 0) zk::testing::OwnChild(pid_);
  close(failed[1]);
  char byte;
  bool started = pid_ > 0 && read(failed[0], &byte, 1) == 0;
  close(failed[0]);
  if (!started && pid_ > 0) {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return started;
}

void ToolProcess::Interrupt() {
  if (pid_ > 0) kill(-pid_, SIGINT);  // the whole group, as Ctrl-C in a terminal
}

int ToolProcess::Wait() {
  if (pid_ > 0) {
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool ToolProcess::WaitForLines(size_t lines, int limit_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    std::string text = out();
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return true;
    if (pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ToolProcess::out() const { return ReadFile(out_); }
std::string ToolProcess::err() const { return ReadFile(err_); }

ToolRun RunTool(const std::filesystem::path& scratch, const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env, const std::string& input) {
  static std::atomic<int> runs{0};
  ToolProcess p(scratch, "run" + std::to_string(runs++));
  ToolRun r;
  if (!p.Start(argv, env, input)) return r;
  r.exit_code = p.Wait();
  r.out = p.out();
  r.err = p.err();
  return r;
}

}  // namespace zk::ctl::testing
