// POSIX backend of platform/dialogs.h: the terminal.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/dialogs.h"

namespace zk::dialogs {

bool AskYesNo(const std::string& title, const std::string& text) {
  bool interactive = isatty(STDIN_FILENO) != 0;
  std::fprintf(stderr, "%s: %s [y/N] ", title.c_str(), text.c_str());
  if (!interactive) {
    std::fputs("N (standard input is not a terminal)\n", stderr);
    return false;
  }
  std::fflush(stderr);
  std::string answer;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    answer += static_cast<char>(std::tolower(c));
  }
  return answer == "y" || answer == "yes";
}

}  // namespace zk::dialogs
