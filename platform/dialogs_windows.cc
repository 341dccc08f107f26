// Windows backend of platform/dialogs.h: native message boxes.
#include <windows.h>

#include <string>

#include "platform/dialogs.h"
#include "platform/wide_text.h"

namespace zk::dialogs {

bool AskYesNo(const std::string& title, const std::string& text) {
  return MessageBoxW(nullptr, wide_text::ToUtf16(text).c_str(), wide_text::ToUtf16(title).c_str(),
                     MB_YESNO | MB_ICONERROR) == IDYES;
}

}  // namespace zk::dialogs
