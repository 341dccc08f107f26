// The updater's window: one interface over the place where the pages are shown, and its
// browser-bridge backend.
//
// Threads: `Run` is called once, by the main thread, which becomes the UI thread; `Eval`,
// `Terminate` and the dialogs are for the UI thread; `Dispatch` may be called from any thread
// and runs the queued work on the UI thread, one item after another in the order queued.
#ifndef ZK_UPDATER_WINDOW_H_
#define ZK_UPDATER_WINDOW_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "updater/server.h"

namespace zk::updater {

class Window {
 public:
  using Task = std::function<void()>;
  // Receives each text of `external.invoke(text)`, on the UI thread, one at a time.
  using InvokeHandler = std::function<void(const std::string&)>;
  // The chosen folder; called on the UI thread, never when the choice was cancelled.
  using FolderHandler = std::function<void(const std::string&)>;
  // The answer to a Yes/No question (true for Yes); called on the UI thread.
  using AnswerHandler = std::function<void(bool)>;

  virtual ~Window() = default;
  virtual void Run() = 0;
  virtual void Eval(const std::string& script) = 0;
  virtual void Dispatch(Task task) = 0;
  virtual void Terminate() = 0;
  // Shows a message box; `closed` runs on the UI thread once the user has closed it (may be
  // empty). The error box is titled "Error".
  virtual void ErrorBox(const std::string& text, Task closed) = 0;
  virtual void InfoBox(const std::string& title, const std::string& text, Task closed) = 0;
  virtual void ChooseFolder(const std::string& title, const std::string& start,
                            FolderHandler chosen) = 0;
  // Asks a Yes/No question in a box titled `title` with the error icon. May be called before
  // Run (start-up): a window that shows it in the page shows it once the page is there.
  virtual void AskYesNo(const std::string& title, const std::string& text,
                        AnswerHandler answered) = 0;
};

// The window as a browser page talking to this program through the page server:
//  - GET /zk/bridge.js: defines `window.external.invoke(text)` (a POST to /zk/rpc) and opens
//    the event stream GET /zk/events, whose messages are scripts to run (Eval);
//  - the per-run secret token from the start address (…?token=…) rides on every bridge request
//    (header X-ZK-Token, or `token` in the query of the event stream) beside the session
//    cookie; requests without either, or with an Origin that does not name the server, get 403
//    (the page server checks Host and the credentials of every request);
//  - message boxes, the Yes/No question and the folder chooser are drawn by the bridge script in
//    the page; the chooser lists directories only through POST /zk/dirs. A box still open when
//    a page (re)connects its event stream is shown again in that page;
//  - the scripts that a command evaluates while it runs come back as the reply to its POST, so
//    the page runs them before anything else (a navigation is not lost to a page that goes);
//    every script has a sequence number and the page runs each one once.
// The loop ends on Terminate only: a page that goes (a reload, a second viewer that closes)
// never ends it.
class BridgeWindow final : public Window {
 public:
  explicit BridgeWindow(InvokeHandler handler);
  // Adds the bridge routes to `server`, which outlives the window; before the server starts.
  void AddRoutes(PageServer* server);

  void Run() override;
  void Eval(const std::string& script) override;
  void Dispatch(Task task) override;
  void Terminate() override;
  void ErrorBox(const std::string& text, Task closed) override;
  void InfoBox(const std::string& title, const std::string& text, Task closed) override;
  void ChooseFolder(const std::string& title, const std::string& start,
                    FolderHandler chosen) override;
  void AskYesNo(const std::string& title, const std::string& text, AnswerHandler answered) override;

  // Whether a bridge request may pass: the server does not refuse it (Host, token or cookie)
  // and Origin, when sent, names the server as Host may.
  bool Allowed(const httplib::Request& request) const;

 private:
  void OnInvoke(const httplib::Request& request, httplib::Response& response);
  void OnEvents(const httplib::Request& request, httplib::Response& response);
  void OnClosed(const httplib::Request& request, httplib::Response& response);
  void OnDirs(const httplib::Request& request, httplib::Response& response);
  void ShowBox(const std::string& kind, const std::string& title, const std::string& text,
               Task closed);
  // Evaluates the script that shows box `id` and keeps it for pages that connect later.
  void ShowOpen(uint64_t id, const std::string& script);
  // "[[seq,script],...]" of the scripts from `from` on; mu_ held.
  std::string ScriptsFrom(size_t from) const;

  const InvokeHandler handler_;
  PageServer* server_ = nullptr;  // set before serving

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::vector<std::string> scripts_;  // every script evaluated, by sequence
  bool done_ = false;
  uint64_t next_box_ = 1;
  std::map<uint64_t, Task> boxes_;               // open boxes and their `closed`
  std::map<uint64_t, FolderHandler> folders_;    // open choosers
  std::map<uint64_t, AnswerHandler> questions_;  // open Yes/No questions
  std::map<uint64_t, size_t> open_;              // every open box, chooser or question: its script
};

// The window the program runs: `bridge` with the platform's native message boxes and folder
// picker around it (Windows: window_native_windows.cc), or null where the platform has none
// and the bridge draws them in the page. The result forwards everything else to `bridge`,
// which outlives it.
std::unique_ptr<Window> NativeDialogs(Window* bridge);

// Opens `url` in a browser app window: the command named by ZKUPDATER_BROWSER ("none": nothing),
// else the first of chromium, chromium-browser, google-chrome, microsoft-edge found on PATH
// (Windows: Edge), with a 560x360 window. `url` carries the run's secret, and every local user
// can read a process's command line, so the browser is given only the name of a start page
// (StartPage) in a fresh directory that only this user can enter, and a profile directory of
// its own in there. `closed` runs once, on a thread of its own, when the started browser
// process has ended (its window was closed); the directory is removed then. Returns false when
// no browser was started: quietly for "none", otherwise after a log line that names `url`
// (Windows: also a box with it, on a thread of its own).
bool OpenBrowser(const std::string& url, std::function<void()> closed);

// The start page that leads the browser to `url`.
std::string StartPage(const std::string& url);

// What OpenBrowser says when it found no browser.
std::string NoBrowserText(const std::string& url);

}  // namespace zk::updater

#endif  // ZK_UPDATER_WINDOW_H_
