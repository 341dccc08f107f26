// zkctl serve on Windows: not available (its server is written for POSIX sockets); the command
// says so instead of being missing from --help.
#include "tools/zkctl/command.h"
#include "tools/zkctl/exit_code.h"

namespace zk::ctl {

namespace {

class ServeCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details("The socketcand server for the Linux CAN tools; available on Linux only.");
    line.AllowExtras();
  }
  int Run(const GlobalOptions&, const Output& out) override {
    return out.Fail(kExitUsage, "serve is available on Linux only");
  }
};

}  // namespace

std::unique_ptr<Command> MakeServeCommand() { return std::make_unique<ServeCommand>(); }

}  // namespace zk::ctl
