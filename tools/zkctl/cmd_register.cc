// zkctl register: writes the driver's registration (the Linux pass-thru file, the Windows
// registry key) with the updater's own code, as zkupdater does at its first start. An existing
// registration is kept unless --force; a forced rewrite keeps the user's DeviceIp.
#include "platform/settings.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/console.h"
#include "tools/zkctl/exit_code.h"
#include "tools/zkctl/registration.h"
#include "updater/params.h"

namespace zk::ctl {

namespace {

// Define binds the options to the fields below; Run then reads them to decide what to write.
class RegisterCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "Registers the J2534 driver library so that J2534 applications find it, with the "
        "values zkupdater writes at its first start. A registration that is already there "
        "is left alone unless --force; --force rewrites every value but a stored "
        "DeviceIp.");
    line.Option("--lib", &lib_,
                "the J2534 driver library to register (default: the one beside zkctl, on Linux "
                "also the installed one); a file that is not a J2534 driver is refused");
    line.Option("--app", &app_,
                "the configuration application to register (default: zkupdater beside "
                "zkctl)");
    line.Flag("--force", &force_, "rewrite an existing registration");
  }

  // Run checks the library before it opens the store, so a library that is not a J2534 driver
  // never gets written. It writes when the store was just created, when it holds no non-empty
  // library value, or when --force is given. Otherwise it only reports. Example: stored
  // "/opt/a.so" without --force writes nothing and prints "already registered: /opt/a.so".
  int Run(const GlobalOptions& options, const Output& out) override {
    updater::RegistrationPaths paths = RegistrationPathsFor(options.program, app_, lib_);
    if (std::string why; !IsJ2534Driver(paths.function_library, &why)) {
      return out.Fail(kExitBadInput, NotADriverMessage(paths.function_library, why));
    }
    std::unique_ptr<settings::WritableStore> key;
    bool created = false;
    // Either a nonzero error or a null store ends the command before any value is read.
    if (int e = settings::WritableStore::OpenForWrite(&key, &created); e != 0 || !key) {
      return FailStore(out, e);
    }
    std::string registered;
    // An empty stored library counts as no registration, so it is rewritten without --force.
    bool present = key->GetString(RegisteredLibraryValue(), &registered) && !registered.empty();
    bool write = created || !present || force_;
    if (write) {
      if (int e = updater::WriteRegistration(*key, paths, /*keep_device_ip=*/true); e != 0) {
        return FailStore(out, e);
      }
      // After a write, the report names the library just written instead of the value read before.
      registered = paths.function_library;
    }
    Print(write, registered, paths, out);
    return kExitOk;
  }

 private:
  // Says what to give instead of `library`, which is not a J2534 driver: the message of the
  // default library names where it was looked for.
  std::string NotADriverMessage(const std::string& library, const std::string& why) const {
    std::string message = "the library " + library + " " + why;
    // This is added only when --lib was not given, so the user learns that the refused path was
    // the default.
    if (lib_.empty()) message += " (the default)";
    return message + ": give the path of the J2534 driver library with --lib";
  }

  // Every store failure exits with kExitBadInput. The message carries the system error's text.
  static int FailStore(const Output& out, int error) {
    return out.Fail(kExitBadInput,
                    "the driver's settings cannot be written (" + updater::SystemErrorText(error) +
                        "): check ZENTRIK_PASSTHRU_CONFIG or the settings file's permissions "
                        "(on Windows run as administrator)");
  }

  static void Print(bool written, const std::string& library,
                    const updater::RegistrationPaths& paths, const Output& out) {
    if (out.json()) {
      // When nothing was written, config_application is empty, because the stored application
      // value is never read.
      out.Document({{"written", written},
                    {"function_library", library},
                    {"config_application", written ? paths.config_application : ""}});
      return;
    }
    if (written) {
      out.Text("registered the driver library " + library);
      out.Text("configuration application " + paths.config_application);
    } else {
      out.Text("already registered: " + library + " (give --force to rewrite)");
    }
  }

  // Each is empty unless its option is given and is passed as is to RegistrationPathsFor.
  std::string lib_, app_;
  bool force_ = false;
};

}  // namespace

// Each call returns a new command with its own option fields.
std::unique_ptr<Command> MakeRegisterCommand() { return std::make_unique<RegisterCommand>(); }

}  // namespace zk::ctl
