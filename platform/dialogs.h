// Questions to the user. Backends: dialogs_windows.cc (native message boxes),
// dialogs_posix.cc (the terminal).
#ifndef ZK_PLATFORM_DIALOGS_H_
#define ZK_PLATFORM_DIALOGS_H_

#include <string>

namespace zk::dialogs {

// Asks a Yes/No question titled `title`; true for Yes. Windows: a message box with the error
// icon and no owner. POSIX: the question on standard error, the answer read from standard input
// when that is a terminal ("y" or "yes", any case); otherwise the answer is No.
bool AskYesNo(const std::string& title, const std::string& text);

}  // namespace zk::dialogs

#endif  // ZK_PLATFORM_DIALOGS_H_
