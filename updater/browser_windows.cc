// <windows.h> first: <shellapi.h> needs its definitions.
#include <windows.h>
// (kept apart so that the include sorter leaves the order alone)
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "updater/window.h"

namespace zk::updater {

// Windows: the chosen command, else Edge (always present) as an app window.
bool OpenBrowser(const std::string& url) {
  const char* chosen = std::getenv("ZKUPDATER_BROWSER");
  std::string program = chosen && *chosen ? chosen : "msedge";
  if (program == "none") return false;
  std::string args = "--app=" + url + " --window-size=560,360";
  HINSTANCE result =
      ShellExecuteA(nullptr, "open", program.c_str(), args.c_str(), nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace zk::updater
