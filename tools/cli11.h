// CLI11, the command-line parser of every tool. Include it through this header: GCC's
// -Wnull-dereference reports a false positive inside CLI11's string splitting when inlined at -O2,
// which this silences for CLI11's own code only. Also the parse that every tool runs.
#ifndef ZK_TOOLS_CLI11_H_
#define ZK_TOOLS_CLI11_H_

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <CLI/CLI.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <cstdio>
#include <string>
#include <vector>

namespace zk::tools {

// Parses the command line with `app`, as every tool does. Returns -1 to go on; 0 after --help,
// which printed the usage; 2 after a usage error, which is named on standard error with unknown
// arguments first (CLI11 would report a missing argument before them).
inline int ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e);
      return 0;
    }
    std::string message = e.what();
    std::vector<std::string> unknown = app.remaining();
    if (!unknown.empty()) {
      message = unknown.size() == 1 ? "unknown argument:" : "unknown arguments:";
      for (const std::string& arg : unknown) message += " " + arg;
    }
    const std::string& name = app.get_name();
    std::fprintf(stderr, "%s: %s\nRun %s --help for usage.\n", name.c_str(), message.c_str(),
                 name.c_str());
    return 2;
  }
}

}  // namespace zk::tools

#endif  // ZK_TOOLS_CLI11_H_
