// zkctl set-ip NEW: gives the adapter a new IP address, after checking NEW as the device client
// does and asking for confirmation; with --store the stored DeviceIp follows.
#include <array>
#include <cstdio>
#include <iostream>

#include "platform/settings.h"
#include "tools/zkctl/adapter.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/exit_code.h"

namespace zk::ctl {

namespace {

// Asks on standard error and reads one line of standard input: true for "y" or "yes".
bool Confirm(const std::string& question) {
  // The question goes to standard error and is flushed so that it shows before getline waits for
  // the answer.
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input or a failed read counts as no, so a closed standard input never confirms.
  if (!std::getline(std::cin, answer)) return false;
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  // Trailing carriage returns and spaces were trimmed, so "yes\r" counts as yes. Only these four
  // spellings count; "Yes" or "yEs" is a no.
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// Writes `address` as the stored DeviceIp; 0 or the system's error number.
int StoreDeviceIp(const std::string& address) {
  std::unique_ptr<settings::WritableStore> store;
  bool created = false;
  // OpenForWrite's nonzero error is passed back unchanged. Whether the store was just created is
  // not used.
  if (int error = settings::WritableStore::OpenForWrite(&store, &created); error != 0) return error;
  return store->SetString("DeviceIp", address);
}

class SetIpCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "Gives the adapter a new IP address. NEW must be a unicast host address a.b.c.d (first "
        "field 1 to 223, last field neither 0 nor 255). Asks for confirmation unless --yes. The "
        "stored DeviceIp, which the driver and zkctl use, changes only with --store.");
    line.Option("NEW", &address_, "the adapter's new IPv4 address").Required();
    line.Flag("-y,--yes", &yes_, "do not ask for confirmation");
    line.Flag("--store", &store_, "also store NEW as DeviceIp in the settings");
  }

  int Run(const GlobalOptions& options, const Output& out) override {
    std::array<uint8_t, 4> bytes{};
    // The address is checked before the question and before any connection, so a bad NEW fails
    // with kExitUsage and touches nothing.
    if (!link::ParseHostAddress(address_, &bytes)) {
      return out.Fail(kExitUsage, "'" + address_ +
                                      "' is not an address the adapter can take: give a unicast "
                                      "host address a.b.c.d (first field 1 to 223, last field "
                                      "neither 0 nor 255), for example 192.168.1.20");
    }
    std::string target = DialTarget(options.host);
    // With --yes Confirm is never called. A refusal returns kExitAdapterFailed, so scripts see
    // that nothing happened.
    if (!yes_ && !Confirm("Change the address of adapter " + target + " to " + address_ + "?")) {
      return out.Fail(kExitAdapterFailed,
                      "not confirmed; nothing was changed (give --yes to skip the question)");
    }
    link::TTcpCom com;
    // CloseCom runs whether or not SetOn succeeded, and before its code is looked at; its own
    // result is ignored.
    int code = SetOn(com, options.host, out);
    (void)com.CloseCom();
    if (code != kExitOk) return code;
    // Finish is reached only after the adapter took the address, so a later failure to store must
    // still say that the adapter changed.
    return Finish(target, out);
  }

 private:
  int SetOn(link::TTcpCom& com, const std::string& host, const Output& out) {
    // A failure to reach the adapter and a refused SetIP are reported through different helpers;
    // both stop before the settings are touched.
    if (TErrorJ2534 st = OpenAdapter(com, host); !st.ok()) return FailOpen(out, host, st);
    if (TErrorJ2534 st = com.SetIP(address_); !st.ok())
      return FailOperation(out, host, "SetIP", st);
    return kExitOk;
  }

  int Finish(const std::string& target, const Output& out) {
    if (store_) {
      if (int error = StoreDeviceIp(address_); error != 0) {
        return out.Fail(kExitAdapterFailed,
                        "the adapter took " + address_ +
                            ", but the stored DeviceIp could not be "
                            "written (system error " +
                            std::to_string(error) +
                            "): check that the settings may be written (administrator rights "
                            "on Windows), then run zkctl set-ip again with --store");
      }
    }
    // The hint names the new address, because the old one no longer reaches the adapter.
    std::string reach = "zkctl --host " + address_ + " info";
    // In JSON mode the document is the only output and the text lines below are skipped.
    if (out.json()) {
      out.Document(
          {{"host", target}, {"new_address", address_}, {"stored", store_}, {"reach", reach}});
      return kExitOk;
    }
    out.Text("adapter " + target + " now has the address " + address_ +
             "; reach it with: " + reach);
    // Without --store the message says that DeviceIp is unchanged, since zkctl may still dial the
    // old address.
    out.Text(store_ ? "the stored DeviceIp is now " + address_
                    : "the stored DeviceIp is unchanged (give --store to change it too)");
    return kExitOk;
  }

  std::string address_;
  bool yes_ = false;
  bool store_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeSetIpCommand() { return std::make_unique<SetIpCommand>(); }

}  // namespace zk::ctl
