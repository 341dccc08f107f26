#include "tools/zkctl/zkctl.h"

#include <cstdio>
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
    command->Define(sub);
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

void SetDetails(CLI::App* app, const std::string& details) {
  app->footer(details + "\nShared options --host, --json and --quiet: see zkctl --help.\n\n" +
              kExitCodeHelp);
}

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

}  // namespace zk::ctl
