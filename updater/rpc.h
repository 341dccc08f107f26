// The page's commands: recognition of the short texts that page script hands the window, and
// the pieces of page script that answer them. Pure functions; safe from any thread.
#ifndef ZK_UPDATER_RPC_H_
#define ZK_UPDATER_RPC_H_

#include <string>
#include <string_view>

namespace zk::updater {

enum class Command {
  kNone,
  kClose,
  kLng,
  kDebug,
  kIp,
  kSn,
  kNewIp,
  kLogDir,
  kDownload,
  kUpload,
  kChangeIp,
  kCancel,
  kDoChangeIp,
};

struct ParsedCommand {
  Command command = Command::kNone;
  // For a command tested by prefix: the text after "<prefix>:", or the whole text when the
  // prefix is not followed by ':' ("lngxy" gives "lngxy"). Empty for the others.
  std::string argument;
};

// The first command of the table (in its order) that `text` matches; kNone when none does.
ParsedCommand ParseCommand(std::string_view text);

// `text` as a script string literal in double quotes: quote, backslash, the control
// characters, '<' and '>' (so "</script>" never appears), '&', U+2028 and U+2029 are escaped, so
// the literal evaluates to exactly `text` and can never end early. Invalid UTF-8 bytes are
// replaced by U+FFFD.
std::string ScriptString(std::string_view text);

// document.getElementById('<id>').value=<literal>;
std::string SetValueScript(std::string_view id, std::string_view value);
// The script that disables (`locked`) or enables the main page's controls.
std::string LockScript(bool locked);
// The progress bar and its percentage at `percent`.
std::string ProgressScript(int percent);
// location.href=<literal of path>
std::string NavigateScript(std::string_view path);

// Texts chosen by the language code; any unknown code gives English.
enum class Text { kDownloaded, kOldEqualsNew, kUploaded };
std::string_view LocalText(Text text, std::string_view lng);

}  // namespace zk::updater

#endif  // ZK_UPDATER_RPC_H_
