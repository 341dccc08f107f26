#include "updater/rpc.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace zk::updater {
namespace {

struct Row {
  std::string_view name;
  bool prefix;
  Command command;
};

// The commands in the order they are tested.
constexpr std::array<Row, 12> kCommands{{
    {"close", false, Command::kClose},
    {"lng", true, Command::kLng},
    {"debug", true, Command::kDebug},
    {"ip", true, Command::kIp},
    {"sn", true, Command::kSn},
    {"newip", true, Command::kNewIp},
    {"logdir", true, Command::kLogDir},
    {"download", false, Command::kDownload},
    {"upload", false, Command::kUpload},
    {"changeip", false, Command::kChangeIp},
    {"cancel", true, Command::kCancel},
    {"dochangeip", false, Command::kDoChangeIp},
}};

constexpr std::array<std::string_view, 8> kControls{"lng",    "ip",        "sn",       "debug",
                                                    "logdir", "logdirbtn", "download", "upload"};

struct LangRow {
  std::string_view lng;
  std::string_view downloaded;
  std::string_view old_equals_new;
  std::string_view uploaded;
};

constexpr std::array<LangRow, 5> kTexts{{
    {"en", "Loaded successfully", "Old IP equals new IP", "Uploaded successfully"},
    {"da", "Indlæst med succes", "Gammel IP er lig med ny IP", "Uploadet med succes"},
    {"de", "Erfolgreich heruntergeladen", "Alte IP entspricht neuer IP", "Erfolgreich hochgeladen"},
    {"el", "Φόρτωσε με επιτυχία", "Η παλιά IP ισούται με νέα IP", "Μεταφορτώθηκε με επιτυχία"},
    {"ru", "Загружено успешно", "Старый IP равен новому IP", "Записано успешно"},
}};

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t Utf8Length(std::string_view s, uint32_t* code) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  uint32_t v = n == 1 ? c : c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *code = v;
  return n;
}

void AppendEscape(std::string* out, uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(code));
  out->append(buf);
}

}  // namespace

ParsedCommand ParseCommand(std::string_view text) {
  for (const Row& row : kCommands) {
    if (!row.prefix) {
      if (text == row.name) return {row.command, ""};
      continue;
    }
    if (text.substr(0, row.name.size()) != row.name) continue;
    std::string_view rest = text.substr(row.name.size());
    if (!rest.empty() && rest[0] == ':') return {row.command, std::string(rest.substr(1))};
    return {row.command, std::string(text)};
  }
  return {};
}

std::string ScriptString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    uint32_t code = 0;
    size_t n = Utf8Length(text, &code);
    if (n == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (code < 0x20 || code == 0x7F || code == '<' || code == '>' || code == '&' ||
            code == '\'' || code == 0x2028 || code == 0x2029) {
          AppendEscape(&out, code);
        } else {
          out.append(text.substr(0, n));
        }
    }
    text.remove_prefix(n);
  }
  return out + "\"";
}

std::string SetValueScript(std::string_view id, std::string_view value) {
  return "document.getElementById(" + ScriptString(id) + ").value=" + ScriptString(value) + ";";
}

std::string LockScript(bool locked) {
  std::string out;
  for (std::string_view id : kControls) {
    out += "document.getElementById('" + std::string(id) +
           "').disabled = " + (locked ? "true" : "false") + ";";
  }
  return out;
}

std::string ProgressScript(int percent) {
  std::string p = std::to_string(percent);
  return "document.getElementById('p1').value=" + p +
         "; document.getElementById('p2').innerHTML=" + ScriptString(p);
}

std::string NavigateScript(std::string_view path) { return "location.href=" + ScriptString(path); }

std::string_view LocalText(Text text, std::string_view lng) {
  const LangRow* row = &kTexts[0];
  for (const LangRow& r : kTexts) {
    if (r.lng == lng) row = &r;
  }
  switch (text) {
    case Text::kDownloaded:
      return row->downloaded;
    case Text::kOldEqualsNew:
      return row->old_equals_new;
    case Text::kUploaded:
      return row->uploaded;
  }
  return row->downloaded;
}

}  // namespace zk::updater
