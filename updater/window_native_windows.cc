// Windows: the window's message boxes and folder picker are the system's own. Everything else
// goes to the browser bridge.
//
// The boxes have no owner window and block the UI thread while they are shown: queued work
// runs after the box is closed, and a page command waits for the box it opened.
#include <windows.h>
// (kept apart so that the include sorter leaves the order alone: the shell headers need
// <windows.h> first)
#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/dialogs.h"
#include "updater/window.h"

namespace zk::updater {
namespace {

std::wstring Wide(const std::string& text) {
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<size_t>(size) : 0, L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  }
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  }
  return text;
}

// Opens the folder browser in the folder that `data` names (a wide string), once it is shown.
int CALLBACK StartIn(HWND dialog, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data != 0) {
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
  }
  return 0;
}

// The folder the user chose in the system's folder browser; empty when cancelled or failed.
std::string BrowseForFolder(const std::string& title, const std::string& start) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring wide_title = Wide(title);
  std::wstring wide_start = Wide(start);
  BROWSEINFOW info{};
  info.lpszTitle = wide_title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = StartIn;
  info.lParam = wide_start.empty() ? 0 : reinterpret_cast<LPARAM>(wide_start.c_str());
  std::string chosen;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(item, path)) chosen = Narrow(path);
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return chosen;
}

class NativeDialogWindow final : public Window {
 public:
  explicit NativeDialogWindow(Window* bridge) : bridge_(bridge) {}

  void Run() override { bridge_->Run(); }
  void Eval(const std::string& script) override { bridge_->Eval(script); }
  void Dispatch(Task task) override { bridge_->Dispatch(std::move(task)); }
  void Terminate() override { bridge_->Terminate(); }

  void ErrorBox(const std::string& text, Task closed) override {
    MessageBoxW(nullptr, Wide(text).c_str(), L"Error", MB_OK | MB_ICONERROR);
    if (closed) closed();
  }
  void InfoBox(const std::string& title, const std::string& text, Task closed) override {
    MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OK | MB_ICONINFORMATION);
    if (closed) closed();
  }
  void ChooseFolder(const std::string& title, const std::string& start,
                    FolderHandler chosen) override {
    std::string path = BrowseForFolder(title, start);
    if (!path.empty() && chosen) chosen(path);
  }
  void AskYesNo(const std::string& title, const std::string& text,
                AnswerHandler answered) override {
    bool yes = dialogs::AskYesNo(title, text);
    if (answered) answered(yes);
  }

 private:
  Window* const bridge_;
};

}  // namespace

std::unique_ptr<Window> NativeDialogs(Window* bridge) {
  return std::make_unique<NativeDialogWindow>(bridge);
}

}  // namespace zk::updater
