// zkctl settings [get KEY | set KEY VALUE]: shows or changes the stored settings DeviceIp, Debug,
// LogsDirectory and lng through the updater's settings store. The store is opened as zkupdater
// opens it: a store that does not exist yet is created and registered.
#include <algorithm>
#include <array>
#include <vector>

#include "tools/zkctl/adapter.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/exit_code.h"
#include "tools/zkctl/registration.h"
#include "updater/params.h"

namespace zk::ctl {

namespace {

// These are the only keys CheckArgs accepts, and the order in which Show reads and prints them.
constexpr std::array<const char*, 4> kKeys = {"DeviceIp", "Debug", "LogsDirectory", "lng"};
// Accepted lng values, compared exactly: "EN" is refused.
constexpr std::array<const char*, 5> kLanguages = {"en", "ru", "de", "el", "da"};

// A value read from the store: text, or Debug's switch.
struct Value {
  // True only for Debug, whose value lives in `flag`; for the other keys `text` holds the value.
  bool is_flag = false;
  std::string text;
  bool flag = false;
  nlohmann::json Json() const { return is_flag ? nlohmann::json(flag) : nlohmann::json(text); }
  std::string Text() const { return is_flag ? (flag ? "on" : "off") : text; }
};

// Any key other than the three text keys is read as Debug. This is safe only because callers pass
// names from kKeys.
updater::Error Get(updater::IData& data, const std::string& key, Value* v) {
  if (key == "DeviceIp") return data.IPGet(&v->text);
  if (key == "LogsDirectory") return data.LogDirGet(&v->text);
  if (key == "lng") return data.LngGet(&v->text);
  v->is_flag = true;
  return data.DebugGet(&v->flag);
}

// Reads "on"/"off" and their usual spellings.
bool ParseSwitch(const std::string& text, bool* on) {
  for (const char* yes : {"on", "true", "1", "yes"}) {
    // The assignment yields true, so a match both sets *on and returns true.
    if (text == yes) return *on = true;
  }
  for (const char* no : {"off", "false", "0", "no"}) {
    // *on is set to false and the negation makes the function return true. For example, "0" gives
    // *on false and a return of true; "ON" matches neither list and is refused.
    if (text == no) return !(*on = false);
  }
  return false;
}

// Checks `value` for `key` and writes it; an empty text, or why the value was refused.
std::string CheckValue(const std::string& key, const std::string& value) {
  // The value is refused whenever IsHostAddress rejects it.
  if (key == "DeviceIp" && !IsHostAddress(value)) {
    return "DeviceIp must be an IPv4 address a.b.c.d, optionally with :PORT";
  }
  if (key == "Debug") {
    bool on = false;
    if (!ParseSwitch(value, &on)) return "Debug must be on or off";
  }
  if (key == "lng" && std::find(kLanguages.begin(), kLanguages.end(), value) == kLanguages.end()) {
    return "lng must be one of en, ru, de, el, da";
  }
  if (key == "LogsDirectory" && value.empty()) return "LogsDirectory must not be empty";
  // An empty result means the value is accepted. Only a set reaches this check.
  return "";
}

// As in Get, any key that is not one of the three text keys is taken as Debug.
updater::Error Set(updater::IData& data, const std::string& key, const std::string& value) {
  if (key == "DeviceIp") return data.IPSet(value);
  if (key == "LogsDirectory") return data.LogDirSet(value);
  if (key == "lng") return data.LngSet(value);
  bool on = false;
  (void)ParseSwitch(value, &on);
  return data.DebugSet(on);
}

class SettingsCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "Without arguments shows DeviceIp, Debug, LogsDirectory and lng. 'get KEY' shows "
        "one; 'set KEY VALUE' changes one (DeviceIp: a.b.c.d[:PORT]; Debug: on or off; "
        "LogsDirectory: a directory; lng: en, ru, de, el or da). A missing value shows "
        "its default. The settings are the driver's (Linux: the pass-thru file, or "
        "ZENTRIK_PASSTHRU_CONFIG; Windows: the registry); when there are none yet they "
        "are created with the driver's registration, as zkupdater does.");
    // Takes up to three words: none, "get KEY" or "set KEY VALUE". CheckArgs then checks the exact
    // count per action.
    line.Option("ARGS", &args_, "get KEY | set KEY VALUE").Takes(0, 3);
  }

  int Run(const GlobalOptions& options, const Output& out) override {
    // Arguments are checked before the store is opened, so a usage error never creates or
    // registers a store.
    if (std::string usage = CheckArgs(); !usage.empty()) return out.Fail(kExitUsage, usage);
    std::unique_ptr<updater::IData> data;
    // Failing to open or create the store is reported as kExitBadInput through FailStore.
    if (updater::Error e = updater::NewData(RegistrationPathsFor(options.program, "", ""), &data);
        !e.ok()) {
      return FailStore(out, e);
    }
    // CheckArgs guarantees that non-empty arguments start with get or set, so the last branch is
    // always a set.
    int code = args_.empty()       ? Show(*data, out)
               : args_[0] == "get" ? ShowOne(*data, out)
                                   : Change(*data, out);
    (void)data->Close();
    return code;
  }

 private:
  std::string CheckArgs() const {
    if (args_.empty()) return "";
    const std::string& action = args_[0];
    if (action != "get" && action != "set")
      return "unknown action '" + action + "': use get or set";
    // The count includes the action word: "get KEY" is 2 and "set KEY VALUE" is 3.
    size_t want = action == "get" ? 2 : 3;
    if (args_.size() != want) {
      return action == "get" ? "give one KEY: zkctl settings get KEY"
                             : "give KEY and VALUE: zkctl settings set KEY VALUE";
    }
    if (std::find(kKeys.begin(), kKeys.end(), args_[1]) == kKeys.end()) {
      return "unknown key '" + args_[1] + "': the keys are DeviceIp, Debug, LogsDirectory, lng";
    }
    return action == "set" ? CheckValue(args_[1], args_[2]) : "";
  }

  static int FailStore(const Output& out, const updater::Error& e) {
    return out.Fail(kExitBadInput, "the settings store cannot be used (" + e.text() +
                                       "): check ZENTRIK_PASSTHRU_CONFIG or the settings file "
                                       "(on Windows run as administrator to change them)");
  }

  static int Show(updater::IData& data, const Output& out) {
    nlohmann::json doc;
    for (const char* key : kKeys) {
      Value v;
      // The first key that cannot be read stops Show with FailStore; lines for earlier keys were
      // already written.
      if (updater::Error e = Get(data, key, &v); !e.ok()) return FailStore(out, e);
      doc[key] = v.Json();
      // Pads the key to 14 columns so that values line up: "lng" gets 11 spaces and
      // "LogsDirectory" gets 1.
      out.Text(std::string(key) + std::string(14 - std::string(key).size(), ' ') + v.Text());
    }
    if (out.json()) out.Document({{"settings", doc}});
    return kExitOk;
  }

  int ShowOne(updater::IData& data, const Output& out) const {
    Value v;
    if (updater::Error e = Get(data, args_[1], &v); !e.ok()) return FailStore(out, e);
    if (out.json()) {
      out.Document({{"key", args_[1]}, {"value", v.Json()}});
    } else {
      out.Text(v.Text());
    }
    return kExitOk;
  }

  int Change(updater::IData& data, const Output& out) const {
    if (updater::Error e = Set(data, args_[1], args_[2]); !e.ok()) return FailStore(out, e);
    // After writing, the value is read back and shown, so the output is what the store now holds;
    // "set Debug yes" prints "on".
    return ShowOne(data, out);
  }

  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Command> MakeSettingsCommand() { return std::make_unique<SettingsCommand>(); }

}  // namespace zk::ctl
