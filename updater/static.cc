#include "updater/pages.h"

#include <httplib.h>

namespace zk::updater {

void doStatic(const State& state, const httplib::Request& request, httplib::Response& response) {
  std::string body;
  // The template set holds only the pages, so these names render nothing.
  if (std::shared_ptr<const TemplateSet> templates = state.pageTemplates.Get()) {
    (void)templates->Render(LastElement(request.path), nullptr, &body);
  }
  response.status = 200;
  response.set_content(body, "text/html; charset=utf-8");
}

}  // namespace zk::updater
