// The page routes: doIndex renders a page by the name in its path and makes that page's
// language the current one; doStatic answers the three static names.
#ifndef ZK_UPDATER_PAGES_H_
#define ZK_UPDATER_PAGES_H_

#include <string>

#include "updater/server.h"
#include "updater/state.h"

namespace zk::updater {

// The last element of a request path by Windows rules: "/" and "\" both separate, trailing
// separators are ignored, a path of separators only gives "\", an empty path ".".
std::string LastElement(const std::string& path);

// The language code of a page name: the text between the first "_" and the last "." after it.
// False when there is no "_", or no "." after it.
bool LanguageOf(const std::string& name, std::string* code);

// The page data from the current state.
PageData PageDataOf(const State& state);

void doIndex(State& state, const httplib::Request& request, httplib::Response& response);
void doStatic(const State& state, const httplib::Request& request, httplib::Response& response);

// The routes of the pages, in their order: "/" (every other path), "/index_en.html",
// "/index_ru.html" to doIndex; "/jquery.js", "/script.js", "/style.css" to doStatic.
void AddPageRoutes(PageServer* server, State* state);

}  // namespace zk::updater

#endif  // ZK_UPDATER_PAGES_H_
