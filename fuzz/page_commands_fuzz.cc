// The page's command strings and the script string literals: any text is recognised as at most
// one command with the argument the prefix rules give, and its literal reads back as JSON
// holding the same text (for plain ASCII; other bytes may be replaced) with nothing that could
// end a script element or the literal early.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "updater/rpc.h"

namespace {

void CheckCommand(std::string_view text) {
  zk::updater::ParsedCommand c = zk::updater::ParseCommand(text);
  if (c.command == zk::updater::Command::kNone && !c.argument.empty()) __builtin_trap();
  // An argument is always the text itself or what follows the first ':'.
  if (!c.argument.empty() && c.argument != text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1) != c.argument) __builtin_trap();
  }
}

void CheckLiteral(std::string_view text) {
  std::string literal = zk::updater::ScriptString(text);
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') __builtin_trap();
  for (char ch : literal) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || ch == '<' || ch == '>' || ch == '\'' || ch == '&') __builtin_trap();
  }
  nlohmann::json back = nlohmann::json::parse(literal, nullptr, false);
  if (!back.is_string()) __builtin_trap();
  bool ascii = true;
  for (char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii && back.get<std::string>() != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckCommand(text);
  CheckLiteral(text);
  return 0;
}
