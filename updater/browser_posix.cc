#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

std::string ProfileDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime ? runtime : "/tmp";
  std::string dir = base + "/zkupdater-browser-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

}  // namespace

bool OpenBrowser(const std::string& url) {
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
    std::vector<std::string> args = {program,
                                     "--app=" + url,
                                     "--user-data-dir=" + ProfileDir(),
                                     "--window-size=560,360",
                                     "--no-first-run",
                                     "--no-default-browser-check"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace zk::updater
