// Windows: the window's message boxes and folder picker are the system's own. Everything else
// goes to the browser bridge.
//
// The boxes have no owner window. Each message box and folder picker runs on a thread of its
// own, so the UI thread goes on: the page's command that opened a box is answered at once, the
// page stays responsive, and further commands and queued work run while the box is open. What
// is to happen after the box (its `closed`, the chosen folder) is queued onto the UI thread
// when the user closes it, in the order the boxes were closed. The Yes/No question of the
// start-up is asked before there is a page and waits for the answer.
#include <windows.h>
// (kept apart so that the include sorter leaves the order alone: the shell headers need
// <windows.h> first)
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/dialogs.h"
#include "platform/wide_text.h"
#include "updater/window.h"

namespace zk::updater {
namespace {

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
  std::wstring wide_title = wide_text::ToUtf16(title);
  std::wstring wide_start = wide_text::ToUtf16(start);
  BROWSEINFOW info{};
  info.lpszTitle = wide_title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  info.lpfn = StartIn;
  info.lParam = wide_start.empty() ? 0 : reinterpret_cast<LPARAM>(wide_start.c_str());
  std::string chosen;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info)) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(item, path)) chosen = wide_text::ToUtf8(path);
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return chosen;
}

// Closes the message box or folder picker that `window` is, as its Close button or Escape
// would (a message box with only OK answers IDOK).
BOOL CALLBACK CloseDialog(HWND window, LPARAM) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

class NativeDialogWindow final : public Window {
 public:
  explicit NativeDialogWindow(Window* bridge) : bridge_(bridge) {}
  // Boxes still open are closed (their continuations are queued, and never run once the
  // window's loop has ended) and their threads joined.
  ~NativeDialogWindow() override {
    std::list<Aside> asides;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closing_ = true;
      asides.swap(asides_);
    }
    for (Aside& aside : asides) {
      while (!aside.state->done) {
        if (DWORD id = aside.state->thread_id) EnumThreadWindows(id, CloseDialog, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      aside.thread.join();
    }
  }

  void Run() override { bridge_->Run(); }
  void Eval(const std::string& script) override { bridge_->Eval(script); }
  void Dispatch(Task task) override { bridge_->Dispatch(std::move(task)); }
  void Terminate() override { bridge_->Terminate(); }

  void ErrorBox(const std::string& text, Task closed) override {
    ShowAside(
        [text] {
          MessageBoxW(nullptr, wide_text::ToUtf16(text).c_str(), L"Error",
                      kBoxStyle | MB_ICONERROR);
        },
        std::move(closed));
  }
  void InfoBox(const std::string& title, const std::string& text, Task closed) override {
    ShowAside(
        [title, text] {
          MessageBoxW(nullptr, wide_text::ToUtf16(text).c_str(), wide_text::ToUtf16(title).c_str(),
                      kBoxStyle | MB_ICONINFORMATION);
        },
        std::move(closed));
  }
  void ChooseFolder(const std::string& title, const std::string& start,
                    FolderHandler chosen) override {
    auto path = std::make_shared<std::string>();
    ShowAside([path, title, start] { *path = BrowseForFolder(title, start); },
              [path, chosen] {
                if (!path->empty() && chosen) chosen(*path);
              });
  }
  void AskYesNo(const std::string& title, const std::string& text,
                AnswerHandler answered) override {
    bool yes = dialogs::AskYesNo(title, text);
    if (answered) answered(yes);
  }

 private:
  static constexpr UINT kBoxStyle = MB_OK | MB_SETFOREGROUND;

  struct AsideState {
    std::atomic<DWORD> thread_id{0};
    std::atomic<bool> done{false};
  };
  struct Aside {
    std::shared_ptr<AsideState> state;
    std::thread thread;
  };

  // Runs `show`, which waits for the user, on a thread of its own, then queues `then` onto the
  // UI thread. Threads of boxes that were closed are joined here.
  void ShowAside(std::function<void()> show, Task then) {
    auto state = std::make_shared<AsideState>();
    std::lock_guard<std::mutex> lock(mu_);
    asides_.remove_if([](Aside& aside) {
      if (!aside.state->done) return false;
      aside.thread.join();
      return true;
    });
    if (closing_) return;
    std::thread thread([this, state, show = std::move(show), then = std::move(then)] {
      state->thread_id = GetCurrentThreadId();
      show();
      if (then) bridge_->Dispatch(then);
      state->done = true;
    });
    asides_.push_back(Aside{std::move(state), std::move(thread)});
  }

  Window* const bridge_;
  std::mutex mu_;
  std::list<Aside> asides_;  // guarded by mu_
  bool closing_ = false;     // guarded by mu_
};

}  // namespace

std::unique_ptr<Window> NativeDialogs(Window* bridge) {
  return std::make_unique<NativeDialogWindow>(bridge);
}

}  // namespace zk::updater
