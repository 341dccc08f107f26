// zkctl flash IMAGE: the whole firmware update on a file. The image size is checked before
// anything is sent; the adapter is restarted into its boot loader when its firmware runs; the
// boot loader is found as the updater finds it; the blocks are written with progress shown; the
// new firmware version is read back.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/zkctl/adapter.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/console.h"
#include "tools/zkctl/exit_code.h"
#include "tools/zkctl/firmware.h"
#include "tools/zkctl/progress.h"

namespace zk::ctl {

namespace {

// Formats `v` as "0x" and eight upper-case hexadecimal digits, e.g. 0x1A2B becomes "0x00001A2B";
// those ten characters and the terminator fit the 16-byte buffer.
std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%08X", v);
  return b;
}

// The size of the file at `path`; false when it is not a readable regular file.
bool FileSize(const std::string& path, uintmax_t* size) {
  // The error_code overloads make a missing, inaccessible or non-regular path return false instead
  // of throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  *size = std::filesystem::file_size(path, error);
  // `*size` is meaningful only when this returns true.
  return !error;
}

// Reads exactly `out->size()` bytes of `path`.
bool ReadExactly(const std::string& path, std::vector<uint8_t>* out) {
  // Precondition: `*out` is already sized to the byte count wanted. A shorter file, or one that
  // cannot be opened, leaves gcount below that size, so the result is false.
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(out->size()));
  return static_cast<size_t>(in.gcount()) == out->size();
}

// Checks the image size, hands the image to FlashImage with a progress callback, and then prints
// what FlashResult reports.
class FlashCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "Writes the firmware image IMAGE (exactly 458752 bytes, 0x70000) into the adapter. "
        "When the adapter runs its firmware it is restarted into its boot loader first. "
        "Progress goes to standard error: a bar with percent, rate and time left on a "
        "terminal, otherwise a percentage line at most once a second. Afterwards the new "
        "firmware version is read back and printed.");
    line.Option("IMAGE", &image_path_, "the firmware image file").Required();
    // Kept in milliseconds and passed unchanged to FlashImage.
    line.Option("--boot-wait", &boot_wait_ms_,
                "the longest wait in milliseconds for the boot loader to answer after the "
                "restart; it is asked every 200 ms (default 5000)");
  }

  int Run(const GlobalOptions& options, const Output& out) override {
    uintmax_t size = 0;
    // Sized before reading because ReadExactly reads exactly `image.size()` bytes.
    std::vector<uint8_t> image(kImageSize);
    // The file is read only when its size is right. A wrong-size but readable file passes this
    // check so that the next check can report its actual size; an unreadable or missing file gets
    // the "cannot read" message instead.
    if (!FileSize(image_path_, &size) ||
        (size == kImageSize && !ReadExactly(image_path_, &image))) {
      return out.Fail(kExitBadInput, "cannot read the image " + image_path_ +
                                         ": check the file name and that it may be read");
    }
    if (size != kImageSize) {
      return out.Fail(kExitBadInput, "the image " + image_path_ + " has " + std::to_string(size) +
                                         " bytes, but a firmware image has exactly 458752 "
                                         "(0x70000); nothing was sent: check that it is the "
                                         "right file (zkctl download fetches one)");
    }
    // Progress is hidden with --quiet or --json, so that standard error carries nothing but
    // messages then. A terminal gets the bar; anything else gets percentage lines.
    Progress progress(stderr, IsTerminal(stderr), out.quiet() || out.json(), image.size());
    out.Note("flashing " + image_path_ + " into adapter " + DialTarget(options.host));
    FlashResult result;
    std::string what;
    // The flash result and the name of the failing step arrive through `result` and `what`.
    // Progress arrives as percentages through the lambda.
    TErrorJ2534 st = FlashImage(
        {options.host, options.udp_local}, image, boot_wait_ms_,
        [&progress](uint8_t percent) { progress.Update(percent); }, &result, &what);
    if (!st.ok()) return FailFlash(options.host, st, what, out);
    // Forces the display to end at 100% after a successful flash.
    progress.Update(100);
    Print(options.host, result, out);
    return kExitOk;
  }

 private:
  // The exit code comes from ExitCodeFor on the adapter status. Only an unreachable adapter gets
  // the advice about power and retrying through the boot loader.
  static int FailFlash(const std::string& host, const TErrorJ2534& st, const std::string& what,
                       const Output& out) {
    int code = ExitCodeFor(st);
    std::string text = "adapter " + DialTarget(host) + ": " + what + " failed (" + st.D + ")";
    if (code == kExitUnreachable) {
      return out.Fail(code, text +
                                ": the adapter stopped answering; check that it is powered and "
                                "connected, then run zkctl info and flash again (its boot loader "
                                "stays ready for a new attempt)");
    }
    return out.Fail(code, text + ": run zkctl info to see its state, then flash again");
  }

  // When the flash started in the boot loader there is no old firmware version. JSON then shows
  // null, and text shows "(boot loader)".
  static void Print(const std::string& host, const FlashResult& r, const Output& out) {
    if (out.json()) {
      out.Document({{"host", DialTarget(host)},
                    {"started_in", r.started_in_boot_loader ? "boot-loader" : "firmware"},
                    {"boot_type", r.boot_type},
                    {"old_firmware_version",
                     r.started_in_boot_loader ? nlohmann::json() : nlohmann::json(r.old_version)},
                    {"firmware_version", r.new_version},
                    {"hardware_type", r.hw_type}});
      return;
    }
    char type[16];
    // The boot type is shown with four hexadecimal digits, e.g. 0xFF04.
    std::snprintf(type, sizeof(type), "0x%04X", r.boot_type);
    out.Text("adapter " + DialTarget(host) + " flashed through boot loader " + type);
    out.Text("firmware " +
             (r.started_in_boot_loader ? std::string("(boot loader)") : Hex8(r.old_version)) +
             " -> " + Hex8(r.new_version));
  }

  std::string image_path_;
  // Default is 5000 ms, which is also the value the option's help text states.
  uint32_t boot_wait_ms_ = 5000;
};

}  // namespace

std::unique_ptr<Command> MakeFlashCommand() { return std::make_unique<FlashCommand>(); }

}  // namespace zk::ctl
