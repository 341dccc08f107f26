#include "updater/templates.h"

#include <kainjow/mustache.hpp>

#include "updater/www.h"

namespace zk::updater {

namespace mustache = kainjow::mustache;

struct TemplateSet::Parsed {
  explicit Parsed(const std::string& text) : tmpl(text) {}
  mustache::mustache tmpl;
};

TemplateSet::TemplateSet() = default;
TemplateSet::~TemplateSet() = default;

Error TemplateSet::Add(const std::string& name, const std::string& text) {
  auto parsed = std::make_unique<Parsed>(text);
  if (!parsed->tmpl.is_valid()) {
    return Error::Text("template: " + name + ": " + parsed->tmpl.error_message());
  }
  templates_[name] = std::move(parsed);
  return {};
}

namespace {

mustache::data ToData(const PageData& page) {
  mustache::data languages{mustache::data::type::list};
  for (const Language& lang : kLanguages) {
    mustache::data record;
    record.set("code", lang.code);
    record.set("title", lang.title);
    record.set("selected", page.sellng == lang.code);
    languages.push_back(record);
  }
  mustache::data data;
  data.set("ip", page.ip);
  data.set("sn", page.sn);
  data.set("newip", page.newip);
  data.set("sellng", page.sellng);
  data.set("logdir", page.logdir);
  data.set("debug", page.debug);
  data.set("lngs", languages);
  return data;
}

}  // namespace

bool TemplateSet::Render(const std::string& name, const PageData* data, std::string* out) const {
  out->clear();
  auto it = templates_.find(name);
  if (it == templates_.end()) return false;
  // Rendering may write the engine's error text, so each render works on its own copy.
  mustache::mustache tmpl = it->second->tmpl;
  *out = tmpl.render(data != nullptr ? ToData(*data) : mustache::data());
  return true;
}

std::vector<std::string> TemplateSet::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, unused] : templates_) names.push_back(name);
  return names;
}

Error BuildPageTemplates(TemplateSet* set) {
  std::vector<std::string> names;
  Error error = AssetDir("", &names);
  if (!error.ok()) return error;
  for (const std::string& name : names) {
    error = set->Add(name, MustAsset(name));
    if (!error.ok()) return error;
  }
  return {};
}

}  // namespace zk::updater
