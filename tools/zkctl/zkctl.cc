#include "tools/zkctl/zkctl.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>
#include "tools/cli11.h"

#include "platform/net.h"
#include "tools/zkctl/adapter.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/exit_code.h"

namespace zk::ctl {

namespace {

constexpr const char kDescription[] =
    "zkctl: command-line client for the Zentrik network adapter.\n"
    "The adapter is the one at --host, or else the stored DeviceIp of the driver's settings.";

struct Parsed {
  std::string host;
  std::string udp_local;
  std::string program;
  bool json = false;
  bool quiet = false;
  std::vector<std::pair<CLI::App*, std::unique_ptr<Command>>> commands;
};

void Define(CLI::App* app, Parsed* p) {
  app->footer(kExitCodeHelp);
  app->fallthrough();  // the shared options may follow the subcommand too
  app->require_subcommand(1);
  app->add_option("--host", p->host, "the adapter's address (default: the stored DeviceIp)")
      ->type_name("IP[:PORT]");
  app->add_option("--udp-local", p->udp_local,
                  "local address of the UDP boot link (default: any address)")
      ->type_name("IP");
  app->add_flag("--json", p->json, "results as one JSON document (JSON lines for streams)");
  app->add_flag("-q,--quiet", p->quiet, "no messages for people on standard error, only errors");
  for (const CommandEntry& entry : Commands()) {
    std::unique_ptr<Command> command = entry.make();
    CLI::App* sub = app->add_subcommand(entry.name, entry.summary);
    CommandLine line(sub);
    command->Define(line);
    p->commands.emplace_back(sub, std::move(command));
  }
}

// --host, or else the stored DeviceIp, or else the adapter's factory address.
bool ResolveHost(const Parsed& p, GlobalOptions* options) {
  options->host_given = !p.host.empty();
  if (options->host_given) {
    options->host = p.host;
    return IsHostAddress(p.host);
  }
  options->host = StoredDeviceIp().value_or(kFactoryDeviceIp);
  return true;
}

int RunSelected(const Parsed& p) {
  GlobalOptions options;
  options.json = p.json;
  options.quiet = p.quiet;
  options.udp_local = p.udp_local;
  options.program = p.program;
  for (const auto& [sub, command] : p.commands) {
    if (!sub->parsed()) continue;
    Output out(sub->get_name(), options.json, options.quiet);
    if (!ResolveHost(p, &options)) {
      return out.Fail(kExitUsage, "--host " + p.host +
                                      " is not an IPv4 address with an optional :PORT, for "
                                      "example 192.168.1.3 or 127.0.0.1:53983");
    }
    if (!net::Startup().ok()) return out.Fail(kExitUnreachable, "the network is not available");
    return command->Run(options, out);
  }
  return kExitUsage;  // require_subcommand makes this unreachable
}

}  // namespace

int Main(int argc, char** argv) {
  try {
    CLI::App app(kDescription, "zkctl");
    Parsed parsed;
    Define(&app, &parsed);
    parsed.program = argc > 0 ? argv[0] : "zkctl";
    if (int code = tools::ParseCommandLine(app, argc, argv); code >= 0) return code;
    return RunSelected(parsed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zkctl: internal error: %s\n", e.what());
    return kExitAdapterFailed;
  }
}

// --- CommandLine (command_line.h): the face of the parser that the subcommands use ---

namespace {

// The value must be a number above 0, or with `zero_ok` not below 0; the error names the value
// and the rule ("--baud: 0 is not a number above 0"). The description is what --help shows.
CLI::Validator SignCheck(bool zero_ok) {
  const std::string rule = zero_ok ? "a number of 0 or above" : "a number above 0";
  auto check = [zero_ok, rule](std::string& text) -> std::string {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    bool number = !text.empty() && end == text.c_str() + text.size();
    if (number && (zero_ok ? value >= 0 : value > 0)) return {};
    return text + " is not " + rule;
  };
  return CLI::Validator(check, zero_ok ? "NONNEGATIVE" : "POSITIVE").non_modifying();
}

template <typename T>
OptionRules Add(CLI::App* app, const std::string& names, T* value, const std::string& help) {
  return OptionRules(app->add_option(names, *value, help));
}

}  // namespace

OptionRules& OptionRules::Required() {
  option_->required();
  return *this;
}

OptionRules& OptionRules::TypeName(const std::string& name) {
  option_->type_name(name);
  return *this;
}

OptionRules& OptionRules::ShowDefault() {
  option_->capture_default_str();
  return *this;
}

OptionRules& OptionRules::OneOf(std::initializer_list<const char*> values) {
  option_->check(CLI::IsMember(std::vector<std::string>(values.begin(), values.end())));
  return *this;
}

OptionRules& OptionRules::Positive() {
  option_->check(SignCheck(false));
  return *this;
}

OptionRules& OptionRules::NonNegative() {
  option_->check(SignCheck(true));
  return *this;
}

OptionRules& OptionRules::Excludes(const std::string& other) {
  option_->excludes(other);
  return *this;
}

OptionRules& OptionRules::Takes(int least, int most) {
  option_->expected(least, most);
  return *this;
}

void CommandLine::Details(const std::string& details) {
  app_->footer(details + "\nShared options --host, --json and --quiet: see zkctl --help.\n\n" +
               kExitCodeHelp);
}

OptionRules CommandLine::Option(const std::string& names, std::string* value,
                                const std::string& help) {
  return Add(app_, names, value, help);
}

OptionRules CommandLine::Option(const std::string& names, std::vector<std::string>* values,
                                const std::string& help) {
  return Add(app_, names, values, help);
}

OptionRules CommandLine::Option(const std::string& names, unsigned* value,
                                const std::string& help) {
  return Add(app_, names, value, help);
}

OptionRules CommandLine::Option(const std::string& names, unsigned long* value,
                                const std::string& help) {
  return Add(app_, names, value, help);
}

OptionRules CommandLine::Option(const std::string& names, unsigned long long* value,
                                const std::string& help) {
  return Add(app_, names, value, help);
}

OptionRules CommandLine::Option(const std::string& names, double* value, const std::string& help) {
  return Add(app_, names, value, help);
}

void CommandLine::Flag(const std::string& names, bool* value, const std::string& help) {
  app_->add_flag(names, *value, help);
}

void CommandLine::AllowExtras() { app_->allow_extras(); }

}  // namespace zk::ctl
