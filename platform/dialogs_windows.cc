// Windows backend of platform/dialogs.h: native message boxes.
#include <windows.h>

#include <string>

#include "platform/dialogs.h"

namespace zk::dialogs {
namespace {

std::wstring Wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<size_t>(size) : 1, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), size);
  return wide;
}

}  // namespace

bool AskYesNo(const std::string& title, const std::string& text) {
  return MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_YESNO | MB_ICONERROR) ==
         IDYES;
}

}  // namespace zk::dialogs
