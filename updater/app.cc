#include "updater/app.h"

#include <cstdio>
#include <utility>

#include "devicelink/tcp_com.h"
#include "updater/rpc.h"

namespace zk::updater {

App::App(State* state, Window* window, WorkflowOptions options)
    : state_(state),
      window_(window),
      workflow_(state,
                WorkflowHooks{[this](int p) { ShowProgress(p); },
                              [this] { window_->Dispatch([this] { ShowSerial(); }); }, nullptr},
                std::move(options)) {}

App::~App() {
  workflow_.Cancel();
  if (upload_.joinable()) upload_.join();
}

void App::Cancel() {
  ending_ = true;
  workflow_.Cancel();
}

void App::ShowSerial() { window_->Eval(SetValueScript("sn", state_->deviceSN.Get())); }

void App::ShowProgress(int percent) {
  if (percent < 100) {
    std::fputs("*", stdout);
    std::fflush(stdout);
  }
  window_->Dispatch([this, percent] { window_->Eval(ProgressScript(percent)); });
}

void App::LockInterface(bool locked) { window_->Eval(LockScript(locked)); }

void App::Navigate(const std::string& path) { window_->Eval(NavigateScript(path)); }

void App::Store(const std::function<Error(IData&)>& set) {
  if (std::shared_ptr<IData> settings = state_->settings.Get()) (void)set(*settings);
}

void App::HandleRPC(const std::string& text) {
  ParsedCommand c = ParseCommand(text);
  const std::string& arg = c.argument;
  switch (c.command) {
    case Command::kNone:
      return;
    case Command::kClose:
      return window_->Terminate();
    case Command::kLng:
      if (!KnownLanguage(arg)) return;  // no page to show, nothing to keep
      state_->curLng.Set(arg);
      Store([&](IData& d) { return d.LngSet(arg); });
      return Navigate("/index_" + arg + ".html");
    case Command::kDebug:
      state_->debugOn.Set(arg == "true");
      return Store([&](IData& d) { return d.DebugSet(arg == "true"); });
    case Command::kIp:
      state_->deviceIP.Set(arg);
      return Store([&](IData& d) { return d.IPSet(arg); });
    case Command::kSn:
      return state_->deviceSN.Set(arg);
    case Command::kNewIp:
      return state_->newIP.Set(arg);
    case Command::kLogDir:
      return ChooseLogDir();
    case Command::kDownload:
      return Download();
    case Command::kUpload:
      return Upload();
    case Command::kChangeIp:
      state_->newIP.Set(state_->deviceIP.Get());
      return Navigate("/setip_" + state_->curLng.Get() + ".html");
    case Command::kCancel:
      return Navigate("/index_" + state_->curLng.Get() + ".html");
    case Command::kDoChangeIp:
      return DoChangeIp();
  }
}

void App::ChooseLogDir() {
  window_->ChooseFolder("Log directory", state_->logDir.Get(), [this](const std::string& path) {
    Store([&](IData& d) { return d.LogDirSet(path); });
    state_->logDir.Set(path);
    window_->Eval(SetValueScript("logdir", path));
  });
}

void App::Download() {
  window_->Dispatch([this] { LockInterface(true); });
  auto unlock = [this] { window_->Dispatch([this] { LockInterface(false); }); };
  if (state_->deviceSN.Get().empty()) {
    Error read = workflow_.ReadSN({});
    if (!read.ok()) {
      if (!ending_) window_->ErrorBox(read.text(), nullptr);
      return unlock();
    }
    window_->Dispatch([this] { ShowSerial(); });
  }
  Error got = workflow_.DownloadFirmWare(state_->deviceSN.Get());
  if (ending_) {
    // Nobody is there to close a box.
  } else if (!got.ok()) {
    window_->ErrorBox(got.text(), nullptr);
  } else {
    window_->InfoBox("ZK Boot loader",
                     std::string(LocalText(Text::kDownloaded, state_->curLng.Get())), nullptr);
  }
  unlock();
}

void App::Upload() {
  window_->Dispatch([this] { LockInterface(true); });
  if (upload_.joinable()) upload_.join();  // the previous upload has shown its result
  upload_ = std::thread([this] {
    Error result = workflow_.UpdateFirmware({});
    window_->Dispatch([this, result] {
      auto unlock = [this] { LockInterface(false); };
      if (ending_) {
        unlock();
      } else if (!result.ok()) {
        window_->ErrorBox(result.text(), unlock);
      } else {
        window_->InfoBox("ZK Boot loader",
                         std::string(LocalText(Text::kUploaded, state_->curLng.Get())), unlock);
      }
    });
  });
}

void App::DoChangeIp() {
  if (state_->newIP.Get() == state_->deviceIP.Get()) {
    window_->ErrorBox(std::string(LocalText(Text::kOldEqualsNew, state_->curLng.Get())), nullptr);
    return;
  }
  link::TTcpCom com;
  com.HostSet(state_->deviceIP.Get());
  TErrorJ2534 st = com.OpenCom({});
  if (!st.ok()) return window_->ErrorBox(st.D, nullptr);
  st = com.SetIP(state_->newIP.Get());
  if (!st.ok()) {
    window_->ErrorBox(st.D, nullptr);
  } else {
    Navigate("/index_" + state_->curLng.Get() + ".html");
  }
  (void)com.CloseCom();
}

}  // namespace zk::updater
