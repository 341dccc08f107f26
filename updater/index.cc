/*
 * Answers page requests by the name at the end of the path. The language code in that name becomes
 * the current language and is stored, and then the page is rendered from the current state.
 * LastElement and LanguageOf cut the name and the code out of the path, doIndex joins them with
 * the state's templates and settings, and AddPageRoutes binds doIndex and doStatic to the server.
 */
#include <httplib.h>

#include <utility>

#include "updater/pages.h"

namespace zk::updater {

std::string LastElement(const std::string& path) {
  // Trailing separators are skipped first, so "/index_en.html/" ends at the last "l" and gives
  // "index_en.html".
  size_t end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return path.empty() ? "." : "\\";
  size_t start = path.find_last_of("/\\", end);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end + 1 - start);
}

bool LanguageOf(const std::string& name, std::string* code) {
  size_t underscore = name.find('_');
  if (underscore == std::string::npos) return false;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < underscore) return false;
  *code = name.substr(underscore + 1, dot - underscore - 1);
  return true;
}

PageData PageDataOf(const State& state) {
  return {.ip = state.deviceIP.Get(),
          .sn = state.deviceSN.Get(),
          .newip = state.newIP.Get(),
          .sellng = state.curLng.Get(),
          .logdir = state.logDir.Get(),
          .debug = state.debugOn.Get()};
}

void doIndex(State& state, const httplib::Request& request, httplib::Response& response) {
  std::string name = LastElement(request.path);
  std::string code;
  if (!LanguageOf(name, &code)) {
    NotFound(response);
    return;
  }
  // Another code answers as a page without a template does and changes nothing.
  if (KnownLanguage(code) && state.curLng.Change(code)) {
    if (std::shared_ptr<IData> settings = state.settings.Get()) (void)settings->LngSet(code);
  }
  PageData data = PageDataOf(state);
  std::string body;
  // A page without a template (an unknown language) answers with an empty page.
  if (std::shared_ptr<const TemplateSet> templates = state.pageTemplates.Get()) {
    (void)templates->Render(name, &data, &body);
  }
  // Render's result is not checked, so the status is 200 whatever rendering reports.
  response.status = 200;
  response.set_content(body, "text/html; charset=utf-8");
}

void AddPageRoutes(PageServer* server, State* state) {
  auto index = [state](const httplib::Request& request, httplib::Response& response) {
    doIndex(*state, request, response);
  };
  auto statics = [state](const httplib::Request& request, httplib::Response& response) {
    doStatic(*state, request, response);
  };
  // Paths without a route of their own reach doIndex, which answers 404 when the name holds no
  // language code, as with "/" or "/favicon.ico".
  server->Handle(PageServer::kFallback, index);
  server->Handle("/index_en.html", index);
  server->Handle("/index_ru.html", index);
  server->Handle("/jquery.js", statics);
  server->Handle("/script.js", statics);
  server->Handle("/style.css", statics);
}

}  // namespace zk::updater
