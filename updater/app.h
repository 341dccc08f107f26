// The page's command handler and the firmware tasks it starts.
//
// `HandleRPC`, `LockInterface` and everything they show run on the window's UI thread. The
// upload runs on a task of its own and reaches the page only through Window::Dispatch. The
// controls are locked from the start of a download or upload until its result has been shown,
// so no second one starts meanwhile.
#ifndef ZK_UPDATER_APP_H_
#define ZK_UPDATER_APP_H_

#include <atomic>
#include <string>
#include <thread>

#include "updater/firmware.h"
#include "updater/state.h"
#include "updater/window.h"

namespace zk::updater {

class App {
 public:
  // `state` and `window` outlive the App.
  App(State* state, Window* window, WorkflowOptions options = {});
  ~App();  // cancels and joins a running upload

  void HandleRPC(const std::string& text);
  void LockInterface(bool locked);
  // Any thread: the program is ending. A running download or upload gives up at once, and no
  // box is shown for its result (nobody is there to close it).
  void Cancel();

 private:
  void Navigate(const std::string& path);
  void Store(const std::function<Error(IData&)>& set);
  void ChooseLogDir();
  void Download();
  void Upload();
  void DoChangeIp();
  void ShowSerial();
  void ShowProgress(int percent);

  State* const state_;
  Window* const window_;
  Workflow workflow_;
  std::thread upload_;  // UI thread only
  std::atomic<bool> ending_{false};
};

}  // namespace zk::updater

#endif  // ZK_UPDATER_APP_H_
