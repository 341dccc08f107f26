#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "updater/log.h"
#include "updater/window.h"

extern char** environ;

namespace zk::updater {

// No native boxes here: the bridge draws them in the page.
std::unique_ptr<Window> NativeDialogs(Window*) { return nullptr; }

namespace {

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The full path of `name` on PATH (or `name` itself when it has a '/'), empty when not found.
std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return Executable(name) ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && Executable(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// A fresh directory that only this user can enter (mkdtemp makes it 0700 and never reuses one
// that exists), under XDG_RUNTIME_DIR, else TMPDIR, else /tmp. Empty when none can be made.
std::string FreshPrivateDir() {
  std::string base = "/tmp";
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      base = value;
      break;
    }
  }
  std::string dir = base + "/zkupdater-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return "";
  return dir;
}

// Writes `text` into a new file `path` (never through a link, never over an existing file).
bool WriteNewFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == text.size();
}

// Starts `program` on the start page in `dir`; its process id, or 0.
pid_t Spawn(const std::string& program, const std::string& dir) {
  std::vector<std::string> args = {program,
                                   "--app=file://" + dir + "/start.html",
                                   "--user-data-dir=" + dir + "/profile",
                                   "--window-size=560,360",
                                   "--no-first-run",
                                   "--no-default-browser-check"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

}  // namespace

bool OpenBrowser(const std::string& url, std::function<void()> closed) {
  const char* chosen = std::getenv("ZKUPDATER_BROWSER");
  std::vector<std::string> names;
  if (chosen && *chosen) {
    if (std::string(chosen) == "none") return false;
    names.push_back(chosen);
  } else {
    names = {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable",
             "microsoft-edge"};
  }
  for (const std::string& name : names) {
    std::string program = FindOnPath(name);
    if (program.empty()) continue;
    std::string dir = FreshPrivateDir();
    if (dir.empty() || !WriteNewFile(dir + "/start.html", StartPage(url))) {
      LogLine("cannot write the browser's start page; open this address in a browser: " + url);
      return false;
    }
    pid_t pid = Spawn(program, dir);
    if (pid == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      continue;
    }
    std::thread([pid, dir, closed = std::move(closed)] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      if (closed) closed();
    }).detach();
    return true;
  }
  LogLine(NoBrowserText(url));
  return false;
}

}  // namespace zk::updater
