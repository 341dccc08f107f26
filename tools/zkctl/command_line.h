// A subcommand's options as its Define adds them: a thin face of the command-line parser
// (CLI11), implemented in zkctl.cc, so that only that file compiles the parser's header, which
// costs every file that includes it seconds of compile time.
#ifndef ZK_TOOLS_ZKCTL_COMMAND_LINE_H_
#define ZK_TOOLS_ZKCTL_COMMAND_LINE_H_

#include <initializer_list>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace zk::ctl {

// One option or argument as it was added; each rule returns the option again, so that rules
// chain. Valid while the CommandLine's parser lives.
class OptionRules {
 public:
  explicit OptionRules(CLI::Option* option) : option_(option) {}
  OptionRules& Required();                         // must be given
  OptionRules& TypeName(const std::string& name);  // the placeholder --help shows, e.g. "PATH"
  OptionRules& ShowDefault();                      // --help shows the bound value's start
  OptionRules& OneOf(std::initializer_list<const char*> values);
  OptionRules& Positive();                          // a number above 0
  OptionRules& NonNegative();                       // a number not below 0
  OptionRules& Excludes(const std::string& other);  // not together with the option `other`
  OptionRules& Takes(int least, int most);          // how many values an argument takes

 private:
  CLI::Option* option_;
};

// Adds options, arguments and help to one subcommand of the parser; each option is bound to a
// value that the parse sets, which must outlive the parse. `names` as CLI11 takes them:
// "-o,--output", "--lib", or a positional name such as "IMAGE".
class CommandLine {
 public:
  explicit CommandLine(CLI::App* app) : app_(app) {}

  // Puts `details` (what the subcommand does, in full) and the exit codes under its --help.
  void Details(const std::string& details);
  OptionRules Option(const std::string& names, std::string* value, const std::string& help);
  OptionRules Option(const std::string& names, std::vector<std::string>* values,
                     const std::string& help);
  OptionRules Option(const std::string& names, unsigned* value, const std::string& help);
  OptionRules Option(const std::string& names, unsigned long* value, const std::string& help);
  OptionRules Option(const std::string& names, unsigned long long* value, const std::string& help);
  OptionRules Option(const std::string& names, double* value, const std::string& help);
  void Flag(const std::string& names, bool* value, const std::string& help);
  // Arguments the subcommand does not know are no usage error.
  void AllowExtras();

 private:
  CLI::App* app_;
};

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_COMMAND_LINE_H_
