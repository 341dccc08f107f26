// The page server's handling of request paths: any path, through the routes, the last-element
// and language rules and the page rendering, with the real templates.
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "updater/pages.h"
#include "updater/testing.h"

namespace {

constexpr char kToken[] = "fuzz-run-token";

struct Setup {
  Setup() {
    auto templates = std::make_shared<zk::updater::TemplateSet>();
    if (!zk::updater::BuildPageTemplates(templates.get()).ok()) __builtin_trap();
    state.pageTemplates.Set(templates);
    state.settings.Set(std::make_shared<zk::updater::testing::MemoryData>());
    zk::updater::AddPageRoutes(&server, &state);
    server.SetOwnAddress("127.0.0.1", 80);
  }
  zk::updater::State state;
  zk::updater::PageServer server{kToken};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup();
  std::string path(reinterpret_cast<const char*>(data), size);
  // The path also becomes page data, so escaping sees every byte too.
  setup->state.deviceIP.Set(path);
  httplib::Request request;
  request.method = "GET";
  request.path = path;
  request.set_header("Host", "127.0.0.1:80");
  request.set_header("X-ZK-Token", kToken);
  httplib::Response response;
  setup->server.Serve(request, response);
  if (response.status != 200 && response.status != 404) __builtin_trap();
  if (response.status == 404 && response.body != "404 page not found\n") __builtin_trap();
  // A value never reaches the page unescaped.
  if (path.find('<') != std::string::npos &&
      response.body.find("value=\"" + path + "\"") != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
