#include "updater/startup.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "updater/app.h"
#include "updater/log.h"
#include "updater/pages.h"
#include "updater/stop.h"
#include "updater/window.h"
#include "updater/www.h"

#ifndef ZK_UPDATE_SERVER
#error "ZK_UPDATE_SERVER names the maker's update server (a CMake setting)"
#endif

namespace zk::updater {

int ParseCommandLine(int argc, const char* const* argv, Options* options, std::ostream& out,
                     std::ostream& err) {
  CLI::App app("Zentrik firmware updater", "zkupdater");
  app.add_flag("--local", options->local, "Local activate server");
  // One dash or two, as in "-local": the parser knows long options by two.
  std::vector<std::string> args;
  for (int i = argc - 1; i > 0; --i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') arg.insert(0, "-");
    args.push_back(arg);
  }
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << e.what() << "\n" << app.help();
    return 2;
  }
  return -1;
}

std::string DownloadURLFormat(bool local) {
  const std::string path = "/getbin.cgi?sn=%v&hw=%v";
  if (local) return "http://localhost:" + std::to_string(kLocalUpdatePort) + path;
  return std::string("https://") + ZK_UPDATE_SERVER + path;
}

void LoadState(IData& settings, State* state) {
  std::string text;
  bool known = settings.LngGet(&text).ok() && KnownLanguage(text);
  state->curLng.Set(known ? text : kDefaultLng);
  text.clear();
  state->deviceIP.Set(settings.IPGet(&text).ok() ? text : kDefaultDeviceIp);
  text.clear();
  state->logDir.Set(settings.LogDirGet(&text).ok() ? text : "");
  bool on = false;
  state->debugOn.Set(settings.DebugGet(&on).ok() && on);
}

std::string startServer(PageServer* server, State* state) {
  AddPageRoutes(server, state);
  std::string url;
  Error error = server->Start("127.0.0.1", &url, [](const std::string& failure) {
    LogLine(failure);
    std::_Exit(1);
  });
  if (!error.ok()) {
    LogLine(error.text());
    std::exit(1);
  }
  return url;
}

namespace {

// Start-up step 6: the store. Returns the error text when it cannot be used, empty otherwise.
std::string OpenSettings(const std::string& argv0, State* state) {
  std::unique_ptr<IData> settings;
  Error error = NewData(DefaultRegistrationPaths(argv0), &settings);
  state->settings.Set(std::shared_ptr<IData>(std::move(settings)));
  if (error.ok()) return "";
  LogLine(error.text());
  return error.text();
}

// Ends the run from any thread, until Forget (the run is over and its objects go).
class Ending {
 public:
  Ending(Window* window, App* app) : window_(window), app_(app) {}
  void End() {
    std::lock_guard<std::mutex> lock(mu_);
    if (window_ == nullptr) return;
    app_->Cancel();
    window_->Dispatch([window = window_] { window->Terminate(); });
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    window_ = nullptr;
  }

 private:
  std::mutex mu_;  // guards both
  Window* window_;
  App* app_;
};

}  // namespace

int Run(int argc, char** argv) {
  PrepareStop();
  State state;
  state.hwType.Set(kStartHwType);
  LogLine(kVersionLine);

  Options options;
  int status = ParseCommandLine(argc, argv, &options, std::cout, std::cerr);
  if (status >= 0) return status;
  state.downloadURLFormat.Set(DownloadURLFormat(options.local));

  PageServer server(MakeToken());
  std::unique_ptr<App> app;
  BridgeWindow bridge([&app](const std::string& text) { app->HandleRPC(text); });
  std::unique_ptr<Window> native = NativeDialogs(&bridge);
  Window& window = native ? *native : bridge;
  bridge.AddRoutes(&server);
  state.serverURL.Set(startServer(&server, &state));

  // A store that cannot be used: the user decides whether to go on without it. A native box
  // asks at once; in the page the question waits for the window, over the page with the
  // fall-back values, and No ends the program.
  int exit_status = 0;
  std::string unusable = OpenSettings(argc > 0 ? argv[0] : "zkupdater", &state);
  std::string question = unusable + "\nDo you want to continue?";
  if (!unusable.empty() && native) {
    bool yes = false;
    native->AskYesNo("Error", question, [&yes](bool answer) { yes = answer; });
    if (!yes) return 1;
  }
  LoadState(*state.settings.Get(), &state);

  auto templates = std::make_shared<TemplateSet>();
  Error error = BuildPageTemplates(templates.get());
  if (!error.ok()) {
    LogLine(error.text());
    return 1;
  }
  state.pageTemplates.Set(std::move(templates));

  // ZKUPDATER_UDP_LOCAL: the local address of the UDP boot link (tests give each run its own
  // loopback address); unset, any address.
  WorkflowOptions workflow;
  if (const char* udp_local = std::getenv("ZKUPDATER_UDP_LOCAL"))
    workflow.boot_udp_local = udp_local;
  app = std::make_unique<App>(&state, &window, std::move(workflow));
  if (!unusable.empty() && !native) {
    window.AskYesNo("Error", question, [&window, &exit_status](bool yes) {
      if (yes) return;
      exit_status = 1;
      window.Terminate();
    });
  }
  // The start address goes to whoever started the program, alone on the first line.
  std::string start =
      state.serverURL.Get() + "/index_" + state.curLng.Get() + ".html?token=" + server.token();
  std::printf("%s\n", start.c_str());
  std::fflush(stdout);
  // The program ends with the window it started, the page's "close", SIGINT or SIGTERM; the
  // window's end and the signals first cancel what the UI thread is busy with (a download).
  auto ending = std::make_shared<Ending>(&window, app.get());
  (void)OpenBrowser(start, [ending] { ending->End(); });
  std::thread([ending] {
    WaitForStop();
    ending->End();
  }).detach();
  window.Run();
  ending->Forget();
  app.reset();

  server.Stop();
  (void)state.settings.Get()->Close();
  return exit_status;
}

}  // namespace zk::updater
