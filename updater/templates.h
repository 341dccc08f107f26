// The page templates: Mustache templates (kainjow's header-only engine), which write every
// inserted value HTML-escaped (& < > " ' as character references).
#ifndef ZK_UPDATER_TEMPLATES_H_
#define ZK_UPDATER_TEMPLATES_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error.h"

namespace zk::updater {

// What a page shows of the current state.
struct PageData {
  std::string ip;
  std::string sn;
  std::string newip;
  std::string sellng;
  std::string logdir;
  bool debug = false;
};

// The language list of every page: code and title, in the pages' order.
struct Language {
  const char* code;
  const char* title;
};
inline constexpr Language kLanguages[] = {
    {"en", "English"}, {"ru", "Russian"}, {"de", "Deutsch"}, {"el", "Greek"}, {"da", "Danish"}};

// Whether `code` is one of the five languages: only these are ever made current or stored.
inline bool KnownLanguage(std::string_view code) {
  for (const Language& lang : kLanguages) {
    if (code == lang.code) return true;
  }
  return false;
}

// A set of named templates. Built once, then only read: Render may run on any number of
// threads at once.
class TemplateSet {
 public:
  TemplateSet();
  ~TemplateSet();
  TemplateSet(const TemplateSet&) = delete;
  TemplateSet& operator=(const TemplateSet&) = delete;

  // Parses `text` as the template `name`. Error: "template: <name>: <parser's message>".
  Error Add(const std::string& name, const std::string& text);

  // Renders the template `name` with `data` (none: no values). False when there is no such
  // template; *out is then empty.
  bool Render(const std::string& name, const PageData* data, std::string* out) const;

  std::vector<std::string> Names() const;

 private:
  struct Parsed;
  std::map<std::string, std::unique_ptr<Parsed>> templates_;
};

// Lists the embedded pages and parses each into `set` (start-up steps 8 and 9). The first
// error is returned; its text is the log line.
Error BuildPageTemplates(TemplateSet* set);

}  // namespace zk::updater

#endif  // ZK_UPDATER_TEMPLATES_H_
