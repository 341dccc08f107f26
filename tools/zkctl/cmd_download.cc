// zkctl download: fetches the firmware image for the adapter's serial number from the update
// server, as the updater does, and writes it to a file atomically (a new temporary file with a
// name of its own beside it, then a rename), so that FILE is either the old file or the whole
// new image.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stop_token>
#include <system_error>

#include "download/download_url.h"
#include "platform/files.h"
#include "tools/zkctl/adapter.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/exit_code.h"
#include "tools/zkctl/firmware.h"
#include "updater/firmware.h"
#include "updater/state.h"

#ifndef ZK_UPDATE_SERVER
#error "ZK_UPDATE_SERVER names the maker's update server (a CMake setting)"
#endif

namespace zk::ctl {

namespace {

constexpr char kServerPath[] = "/getbin.cgi?sn=%v&hw=%v";

// A name of its own for the temporary file beside `path`: "<path>.<16 hex digits>.part".
std::string TemporaryName(const std::string& path) {
  static std::random_device random;
  uint64_t bits = uint64_t{random()} << 32 | random();
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), ".%016llx.part", static_cast<unsigned long long>(bits));
  return path + suffix;
}

// Creates a new temporary file beside `path`, never over an existing name (a link planted there
// included). Returns the stream and its name, or null and the error's text.
std::FILE* CreateTemporary(const std::string& path, std::string* temp, std::string* error) {
  constexpr int kAttempts = 16;
  int code = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *temp = TemporaryName(path);
    if (std::FILE* file = files::CreateNew(*temp, files::Mode::kBinary, &code)) return file;
    if (code != EEXIST) break;
  }
  *error = "cannot create a temporary file beside " + path + ": " + std::strerror(code);
  return nullptr;
}

// Writes `data` to `path` through a new temporary file in the same directory and a rename, so
// that `path` is the old file or the whole new one. A `path` that exists as anything but a
// regular file (a device, a directory, a link) is refused. Returns an empty text, or what
// failed.
std::string WriteAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& data) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return path.string() + " exists and is not a regular file; it is left alone";
  }
  std::string temp, failure;
  std::FILE* out = CreateTemporary(path.string(), &temp, &failure);
  if (out == nullptr) return failure;
  bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  if (std::fclose(out) != 0) written = false;
  if (!written) {
    std::filesystem::remove(temp, error);
    return "cannot write " + temp;
  }
  std::filesystem::rename(temp, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return "cannot rename " + temp + " to " + path.string() + ": " + error.message();
  }
  return "";
}

class DownloadCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "Fetches the firmware image for a serial-number text (S<n> or ZK<n>) from the "
        "update server and writes it to FILE (default: <serial text>.bin) atomically. "
        "Without --sn the serial number is read from the adapter (its firmware, or else "
        "its boot loader). --local uses the update server on this machine "
        "(http://localhost:42602, as zkupdater -local); --url takes any address format "
        "with two %v, the serial text and the hardware number.");
    line.Option("--sn", &serial_, "the serial-number text, e.g. ZK1234 (default: ask the adapter)");
    line.Option("-o,--output", &output_, "where to write the image");
    line.Flag("--local", &local_, "use the update server on this machine");
    line.Option("--url", &url_format_, "the download address format, with two %v")
        .Excludes("--local");
  }

  int Run(const GlobalOptions& options, const Output& out) override {
    state_.deviceIP.Set(options.host);
    // The workflow's diagnostic lines are messages for people here.
    auto note = [&out](std::string_view line) {
      while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
      out.Note(std::string(line));
    };
    updater::Workflow workflow(&state_, {.log = note}, {.boot_udp_local = options.udp_local});
    if (serial_.empty()) {
      if (int code = ReadSerial(options, workflow, out); code != kExitOk) return code;
    }
    std::string format = !url_format_.empty() ? url_format_
                         : local_             ? std::string(download::kLocalUrlFormat)
                                  : std::string("https://") + ZK_UPDATE_SERVER + kServerPath;
    std::string url;
    if (!download::BuildDownloadUrl(format, serial_, download::kHardwareNumber, &url)) {
      return out.Fail(kExitUsage, "--url " + format +
                                      " must hold exactly two %v (serial text, "
                                      "hardware number)");
    }
    if (download::UrlCheck check = download::CheckDownloadUrl(url); !check.ok) {
      return out.Fail(kExitUsage, "the download address " + url + " is refused: " + check.reason);
    }
    std::filesystem::path file = output_.empty() ? serial_ + ".bin" : output_;
    state_.downloadURLFormat.Set(format);
    std::vector<uint8_t> image;
    if (int code = Fetch(workflow, &image, out); code != kExitOk) return code;
    if (std::string error = WriteAtomically(file, image); !error.empty()) {
      return out.Fail(kExitBadInput, error +
                                         ": check that the directory exists and may be "
                                         "written, or choose another file with -o");
    }
    if (out.json()) {
      out.Document({{"serial_text", serial_},
                    {"url", url},
                    {"file", file.string()},
                    {"bytes", image.size()}});
    } else {
      out.Text("wrote " + std::to_string(image.size()) + " bytes for " + serial_ + " to " +
               file.string());
    }
    return kExitOk;
  }

 private:
  // The serial-number text as the updater reads it.
  int ReadSerial(const GlobalOptions& options, updater::Workflow& workflow, const Output& out) {
    if (updater::Error e = workflow.ReadSN(std::stop_token()); !e.ok()) {
      bool silent = e.text() == "time out connect to device";
      return out.Fail(silent ? kExitUnreachable : kExitAdapterFailed,
                      "adapter " + DialTarget(options.host) + ": cannot read its serial number (" +
                          e.text() +
                          "): check the address and that it is powered, or give the serial "
                          "text with --sn");
    }
    serial_ = state_.deviceSN.Get();
    if (serial_.empty()) {
      return out.Fail(kExitAdapterFailed, "adapter " + DialTarget(options.host) +
                                              " did not tell its serial number: give it with --sn "
                                              "(zkctl info shows it)");
    }
    return kExitOk;
  }

  // The updater's download into the state's image; then the size the boot loader takes.
  int Fetch(updater::Workflow& workflow, std::vector<uint8_t>* image, const Output& out) {
    if (updater::Error e = workflow.DownloadFirmWare(serial_); !e.ok()) {
      return out.Fail(kExitDownloadFailed,
                      e.text() +
                          ": check the network connection and the serial text (zkctl info shows "
                          "it); a 404 means the update server has no image for it");
    }
    std::shared_ptr<const std::vector<uint8_t>> got = state_.firmwareImage.Get();
    if (!got || got->size() != kImageSize) {
      return out.Fail(kExitDownloadFailed,
                      "the server sent " + std::to_string(got ? got->size() : 0) +
                          " bytes, but a firmware image has 458752; nothing was written");
    }
    *image = *got;
    return kExitOk;
  }

  updater::State state_;
  std::string serial_, output_, url_format_;
  bool local_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeDownloadCommand() { return std::make_unique<DownloadCommand>(); }

}  // namespace zk::ctl
