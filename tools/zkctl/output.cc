#include "tools/zkctl/output.h"

#include <cstdio>

namespace zk::ctl {

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char escape[8];
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof(escape), "\\x%02x", byte);
      out += escape;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      std::snprintf(escape, sizeof(escape), "\\u%04x", next);
      out += escape;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string JsonText(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Output::Note(const std::string& text) const {
  if (quiet_) return;
  std::fprintf(stderr, "%s\n", EscapeControls(text).c_str());
}

void Output::Text(const std::string& line) const {
  if (json_) return;
  std::fprintf(stdout, "%s\n", EscapeControls(line).c_str());
}

void Output::Document(nlohmann::json doc) const {
  doc["command"] = command_;
  doc["ok"] = true;
  std::fprintf(stdout, "%s\n", JsonText(doc).c_str());
  std::fflush(stdout);
}

void Output::JsonLine(const nlohmann::json& line) const {
  std::fprintf(stdout, "%s\n", JsonText(line).c_str());
  std::fflush(stdout);
}

int Output::Fail(int exit_code, const std::string& message) const {
  std::fprintf(stderr, "zkctl %s: %s\n", command_.c_str(), EscapeControls(message).c_str());
  if (json_) {
    nlohmann::json doc = {
        {"command", command_}, {"ok", false}, {"exit_code", exit_code}, {"error", message}};
    std::fprintf(stdout, "%s\n", JsonText(doc).c_str());
    std::fflush(stdout);
  }
  return exit_code;
}

}  // namespace zk::ctl
