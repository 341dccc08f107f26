// A zkctl subcommand, and the table of all of them (commands.cc). Adding a subcommand is one
// file that implements `Command` and one row in the table.
#ifndef ZK_TOOLS_ZKCTL_COMMAND_H_
#define ZK_TOOLS_ZKCTL_COMMAND_H_

#include <memory>
#include <span>
#include <string>

#include "tools/zkctl/command_line.h"
#include "tools/zkctl/output.h"

namespace zk::ctl {

// The options every subcommand shares, resolved before the subcommand runs.
struct GlobalOptions {
  std::string host;         // the adapter's address, "a.b.c.d" or "a.b.c.d:port"
  bool host_given = false;  // from --host rather than from the stored DeviceIp
  std::string udp_local;    // local address of the UDP boot link; empty: any
  std::string program;      // argv[0] as started
  bool json = false;
  bool quiet = false;
};

class Command {
 public:
  virtual ~Command() = default;
  // Adds the subcommand's options and arguments to `line`, bound to members of this object, and
  // its help text. Called once, before parsing.
  virtual void Define(CommandLine& line) = 0;
  // Runs the subcommand after a successful parse; returns its exit code (exit_code.h). Every
  // failure is reported through `out.Fail`.
  virtual int Run(const GlobalOptions& options, const Output& out) = 0;
};

struct CommandEntry {
  const char* name;
  const char* summary;
  std::unique_ptr<Command> (*make)();
};

// The subcommands in the order --help lists them.
std::span<const CommandEntry> Commands();

std::unique_ptr<Command> MakeInfoCommand();
std::unique_ptr<Command> MakeSetIpCommand();
std::unique_ptr<Command> MakeMonitorCommand();
std::unique_ptr<Command> MakeServeCommand();
std::unique_ptr<Command> MakeDownloadCommand();
std::unique_ptr<Command> MakeFlashCommand();
std::unique_ptr<Command> MakeSettingsCommand();
std::unique_ptr<Command> MakeRegisterCommand();

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_COMMAND_H_
