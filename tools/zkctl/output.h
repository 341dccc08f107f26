// Where zkctl's output goes: results on standard output (text, or one JSON document per command,
// or JSON lines for streams), messages for people on standard error. --quiet silences the
// messages for people but never errors. Text lines and messages are printed with their control
// characters escaped (EscapeControls); JSON escapes them itself.
//
// Used by the main thread only.
#ifndef ZK_TOOLS_ZKCTL_OUTPUT_H_
#define ZK_TOOLS_ZKCTL_OUTPUT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zk::ctl {

class Output {
 public:
  Output(std::string command, bool json, bool quiet)
      : command_(std::move(command)), json_(json), quiet_(quiet) {}

  bool json() const { return json_; }
  bool quiet() const { return quiet_; }
  const std::string& command() const { return command_; }

  // A message for people on standard error, unless quiet. A newline is added.
  void Note(const std::string& text) const;
  // A line of the text result on standard output (only in text mode).
  void Text(const std::string& line) const;
  // The command's JSON document: "command" and "ok": true are added. One line on stdout.
  void Document(nlohmann::json doc) const;
  // One JSON line of a stream, flushed at once.
  void JsonLine(const nlohmann::json& line) const;

  // Reports a failure: "zkctl <command>: <message>" on standard error (also when quiet) and, in
  // JSON mode, a document {"command", "ok": false, "exit_code", "error"} on standard output.
  // Returns `exit_code`.
  int Fail(int exit_code, const std::string& message) const;

 private:
  std::string command_;
  bool json_;
  bool quiet_;
};

// `text` safe to print on a terminal: every control character (C0, DEL, and the C1 characters
// U+0080 to U+009F as UTF-8) is shown as an escape ("\x1b", "\u009b"), so a stored value
// cannot move the cursor, retitle the window or clear the screen. Everything else, other
// UTF-8 letters and backslashes included, is kept.
std::string EscapeControls(std::string_view text);

// JSON text that never fails: bytes that are not UTF-8 are replaced.
std::string JsonText(const nlohmann::json& doc);

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_OUTPUT_H_
