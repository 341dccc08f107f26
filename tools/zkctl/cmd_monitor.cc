// zkctl monitor: loads a J2534 driver library as diagnostic programs do, connects a channel on the
// vehicle bus and prints every frame received, one per line, until a count, a duration or Ctrl-C.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "j2534/j2534.h"
#include "tools/zkctl/can_frame.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/console.h"
#include "tools/zkctl/driver_api.h"
#include "tools/zkctl/exit_code.h"

namespace zk::ctl {

namespace {

constexpr uint32_t kReadWaitMs = 100;  // one read's wait: how soon Ctrl-C and --duration act
// Also the size of ReadLoop's message buffer, so one read never asks for more.
constexpr uint32_t kBatch = 32;        // messages asked for per read

// "ID/MASK" in hexadecimal (0x optional); a missing mask means the whole ID must match.
struct IdFilter {
  uint32_t id = 0;
  // The default of all bits set means a filter given without "/MASK" matches one exact ID.
  uint32_t mask = 0xFFFFFFFF;
};

// Accepts one optional 0x or 0X prefix, then 1 to 8 hexadecimal digits, so the value always fits
// in 32 bits. "7E8" gives 0x7E8, while "", "0x" and "123456789" are refused.
bool ParseHex(const std::string& text, uint32_t* out) {
  std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// "7E8/7FF" gives id 0x7E8 and mask 0x7FF. Without a slash the whole text is the ID and
// `out->mask` keeps the value it had. "7E8/" fails because the mask is empty.
bool ParseFilter(const std::string& text, IdFilter* out) {
  size_t slash = text.find('/');
  if (!ParseHex(text.substr(0, slash), &out->id)) return false;
  return slash == std::string::npos || ParseHex(text.substr(slash + 1), &out->mask);
}

// The order of this table is the order in which flag names are printed.
constexpr struct {
  uint32_t bit;
  const char* name;
} kRxFlags[] = {
    {TX_MSG_TYPE, "TX_MSG_TYPE"},
    {START_OF_MESSAGE, "START_OF_MESSAGE"},
    {RX_BREAK, "RX_BREAK"},
    {TX_DONE, "TX_DONE"},
    {ISO15765_PADDING_ERROR, "ISO15765_PADDING_ERROR"},
    {ISO15765_ADDR_TYPE, "ISO15765_ADDR_TYPE"},
    {CAN_29BIT_ID, "CAN_29BIT_ID"},
};

// RxStatus bits not in kRxFlags get no name. JSON still carries the raw value as rx_status.
std::vector<std::string> FlagNames(uint32_t status) {
  std::vector<std::string> names;
  for (const auto& f : kRxFlags) {
    if (status & f.bit) names.push_back(f.name);
  }
  return names;
}

// A received message as one line: adapter time stamp in seconds, CAN ID, data length, data
// bytes, flags.
void PrintMessage(const PASSTHRU_MSG& m, const Output& out) {
  // Clamps to the Data buffer so that a DataSize larger than the buffer cannot read past it.
  uint32_t size = std::min<uint32_t>(m.DataSize, PASSTHRU_MSG_DATA_SIZE);
  uint32_t id = 0;
  // A message shorter than 4 bytes gets ID 0, and all of its bytes print as data.
  uint32_t head = size >= 4 ? 4 : 0;
  // The first four bytes form a big-endian ID, e.g. 00 00 07 E8 gives 0x7E8.
  for (uint32_t i = 0; i < head; ++i) id = id << 8 | m.Data[i];
  std::string data;
  char b[8];
  for (uint32_t i = head; i < size; ++i) {
    // Bytes are separated by single spaces, with no leading space.
    std::snprintf(b, sizeof(b), i == head ? "%02X" : " %02X", m.Data[i]);
    data += b;
  }
  std::vector<std::string> flags = FlagNames(m.RxStatus);
  if (out.json()) {
    out.JsonLine({{"timestamp_us", m.Timestamp},
                  {"id", id},
                  {"length", size - head},
                  {"data", data},
                  {"flags", flags},
                  {"rx_status", m.RxStatus}});
    return;
  }
  char line[96];
  // A time stamp of 12345678 µs prints as 12.345678, with the seconds right-aligned in 11 columns.
  std::snprintf(line, sizeof(line), "%11u.%06u  %08X  %2u  ", m.Timestamp / 1000000,
                m.Timestamp % 1000000, id, size - head);
  std::string text = line + data;
  for (const std::string& f : flags) text += "  " + f;
  std::fprintf(stdout, "%s\n", text.c_str());
  // Flushed after every line so that piped output shows frames as they arrive.
  std::fflush(stdout);
}

class MonitorCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "Loads a J2534 driver library, connects a channel and prints every frame received: "
        "the adapter's time stamp in seconds, the CAN ID, the data length, the data bytes and "
        "the receive flags, one frame a line (JSON lines with --json). Runs until --count "
        "frames, --duration seconds or Ctrl-C, then disconnects and closes. The driver reaches "
        "the adapter named by its own settings (DeviceIp), so --host does not apply.");
    line.Option("--protocol", &protocol_, "CAN or ISO15765")
        .OneOf({"CAN", "ISO15765"})
        .ShowDefault();
    line.Option("--baud", &baud_, "bit rate").Positive().ShowDefault();
    line.Option("--filter", &filters_,
                "ID/MASK in hexadecimal (e.g. 7E8/7FF; MASK defaults to all bits): receive "
                "only matching frames; may be repeated. Without it, CAN receives every frame")
        .TypeName("ID/MASK");
    line.Option("--flow", &flow_,
                "ISO15765: the CAN ID (hexadecimal) that answers the --filter peer's first "
                "frames with flow control")
        .TypeName("ID");
    line.Option("--count", &count_, "stop after this many frames (0: no limit)").NonNegative();
    line.Option("--duration", &duration_s_, "stop after this many seconds (0: no limit)")
        .NonNegative();
    line.Option("--log", &log_path_,
                "CAN: also write every frame to FILE in can-utils' log format, "
                "(SECONDS.MICROS) BUS ID#DATA, as candump -l does; - writes it to standard "
                "output instead of the printed lines")
        .TypeName("FILE");
    line.Option("--bus", &bus_, "the bus name in --log lines").ShowDefault();
    line.Option("--lib", &lib_, "the J2534 driver library to load (default: the registered one)")
        .TypeName("PATH");
  }

  // Option checks run before the driver is loaded, so bad options fail without touching it.
  // Interrupts are caught before the device opens. The device is closed whatever OnChannel
  // returns.
  int Run(const GlobalOptions& options, const Output& out) override {
    if (options.host_given) {
      return out.Fail(kExitUsage,
                      "--host does not apply: the driver library reaches the adapter its "
                      "settings name (DeviceIp); change that with zkctl set-ip --store or in the "
                      "settings");
    }
    if (int code = ParseFilters(out); code != kExitOk) return code;
    if (int code = CheckLog(out); code != kExitOk) return code;
    LoadedDriver driver;
    if (int code = LoadDriver(lib_, out, &driver); code != kExitOk) return code;
    if (int code = OpenLog(out); code != kExitOk) return code;
    CatchInterrupts();
    uint32_t device = 0;
    if (int code = OpenDevice(driver, out, &device); code != kExitOk) return code;
    int code = OnChannel(driver.api, device, out);
    (void)driver.api.Close(device);
    return code;
  }

 private:
  // Any value but "ISO15765" counts as CAN; the option's OneOf allows only these two.
  uint32_t Protocol() const { return protocol_ == "ISO15765" ? ISO15765 : CAN; }

  // CAN takes zero or more filters and ignores --flow. ISO15765 needs exactly one filter and a
  // parsable --flow ID, which StartFilters uses for the flow-control message.
  int ParseFilters(const Output& out) {
    for (const std::string& text : filters_) {
      IdFilter f;
      if (!ParseFilter(text, &f)) {
        return out.Fail(kExitUsage,
                        "--filter " + text + " is not ID/MASK in hexadecimal, for example 7E8/7FF");
      }
      parsed_.push_back(f);
    }
    if (Protocol() != ISO15765) return kExitOk;
    if (parsed_.size() != 1 || !ParseHex(flow_, &flow_id_)) {
      return out.Fail(kExitUsage,
                      "ISO15765 needs one --filter for the peer and --flow with the ID that "
                      "answers it, for example --filter 7E8 --flow 7E0");
    }
    return kExitOk;
  }

  // The channel is disconnected even when filters or reading fail. A disconnect error becomes the
  // result only when nothing failed before it.
  int OnChannel(const DriverApi& api, uint32_t device, const Output& out) {
    uint32_t channel = 0;
    uint32_t st = api.Connect(device, Protocol(), 0, baud_, &channel);
    if (st != STATUS_NOERROR) return FailCall(out, "PassThruConnect", st);
    out.Note("monitoring " + protocol_ + " at " + std::to_string(baud_) + " bit/s; Ctrl-C stops");
    int code = StartFilters(api, channel, out);
    if (code == kExitOk) code = ReadLoop(api, channel, out);
    st = api.Disconnect(channel);
    if (code == kExitOk && st != STATUS_NOERROR) return FailCall(out, "PassThruDisconnect", st);
    return code;
  }

  // Runs before the driver is loaded, so log option errors are usage errors with nothing opened.
  int CheckLog(const Output& out) const {
    if (log_path_.empty()) return kExitOk;
    if (Protocol() != CAN)
      return out.Fail(kExitUsage, "--log records CAN frames: use --protocol CAN");
    if (log_path_ == "-" && out.json()) {
      return out.Fail(kExitUsage, "--log - and --json both write standard output: choose one");
    }
    if (bus_.empty() || bus_.find_first_of(" \t\r\n") != std::string::npos) {
      return out.Fail(kExitUsage, "--bus needs a name without spaces, for example can0");
    }
    return kExitOk;
  }

  // "-" reuses stdout without owning it. A file is created or truncated ("w") and handed to
  // owned_log_ so that it is closed later.
  int OpenLog(const Output& out) {
    if (log_path_.empty()) return kExitOk;
    if (log_path_ == "-") {
      log_ = stdout;
      return kExitOk;
    }
    log_ = std::fopen(log_path_.c_str(), "w");
    if (log_ == nullptr) {
      return out.Fail(kExitBadInput,
                      "cannot write the log " + log_path_ + ": " + std::strerror(errno));
    }
    owned_log_.reset(log_);
    return kExitOk;
  }

  // One received message: printed (unless the log goes to standard output) and logged.
  void Record(const PASSTHRU_MSG& m, const Output& out) {
    // When the log goes to stdout, the printed lines are left out so that stdout holds only log
    // lines.
    if (log_ != stdout) PrintMessage(m, out);
    CanFrame frame;
    // A message too short for a CAN ID is printed but not logged.
    if (log_ == nullptr || !FrameFromMessage(m, &frame)) return;
    std::string line = LogLine(frame, m.Timestamp, bus_);
    std::fwrite(line.data(), 1, line.size(), log_);
  }

  // Flushes and checks the stream's error flag before closing, so a failed write shows up as
  // kExitBadInput. Resetting owned_log_ closes a file, while stdout stays open.
  int FinishLog(const Output& out) {
    if (log_ == nullptr) return kExitOk;
    bool failed = std::fflush(log_) != 0 || std::ferror(log_) != 0;
    owned_log_.reset();
    log_ = nullptr;
    if (failed) return out.Fail(kExitBadInput, "writing the log " + log_path_ + " failed");
    return kExitOk;
  }

  // Starts one J2534 filter per --filter. CAN without filters gets mask 0 and pattern 0, which
  // ignores every ID bit and so passes all frames. ISO15765 uses a flow-control filter with the
  // --flow ID.
  int StartFilters(const DriverApi& api, uint32_t channel, const Output& out) {
    std::vector<IdFilter> filters = parsed_;
    if (filters.empty()) filters.push_back({0, 0});  // CAN: every frame
    uint32_t type = Protocol() == ISO15765 ? FLOW_CONTROL_FILTER : PASS_FILTER;
    for (const IdFilter& f : filters) {
      PASSTHRU_MSG mask = IdMsg(Protocol(), f.mask);
      PASSTHRU_MSG pattern = IdMsg(Protocol(), f.id);
      PASSTHRU_MSG flow = IdMsg(Protocol(), flow_id_);
      uint32_t id = 0;
      // A pass filter takes no flow-control message, so null is passed for it.
      uint32_t st = api.StartMsgFilter(channel, type, &mask, &pattern,
                                       type == FLOW_CONTROL_FILTER ? &flow : nullptr, &id);
      if (st != STATUS_NOERROR) return FailCall(out, "PassThruStartMsgFilter", st);
    }
    return kExitOk;
  }

  int ReadLoop(const DriverApi& api, uint32_t channel, const Output& out) {
    using Clock = std::chrono::steady_clock;
    // Converts fractional seconds, e.g. 1.5 s; `end` is used only when duration_s_ is nonzero.
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(duration_s_));
    std::vector<PASSTHRU_MSG> batch(kBatch);
    uint64_t received = 0;
    while (!Interrupted() && (count_ == 0 || received < count_) &&
           (duration_s_ == 0 || Clock::now() < end)) {
      uint32_t n = kBatch;
      // Asks for no more than the frames still wanted, e.g. --count 40 after 32 received asks for
      // 8.
      if (count_ != 0) n = static_cast<uint32_t>(std::min<uint64_t>(n, count_ - received));
      uint32_t st = api.ReadMsgs(channel, batch.data(), &n, kReadWaitMs);
      // An empty buffer or a timeout only means no frame came within kReadWaitMs, and the loop
      // goes on.
      if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY && st != ERR_TIMEOUT) {
        if (Interrupted()) break;  // a wait cut short by Ctrl-C
        return FailCall(out, "PassThruReadMsgs", st);
      }
      // The `i < kBatch` test keeps a count reported above the buffer size from reading past
      // `batch`.
      for (uint32_t i = 0; i < n && i < kBatch; ++i) Record(batch[i], out);
      if (log_ != nullptr && n > 0) std::fflush(log_);
      received += std::min(n, kBatch);
    }
    out.Note(std::to_string(received) + " frame(s) received" +
             (Interrupted() ? "; stopped by Ctrl-C" : ""));
    // A normal end returns FinishLog's result, so a log write failure still changes the exit code.
    return FinishLog(out);
  }

  // Adds the hint about --protocol, --baud and --filter to every failed driver call.
  static int FailCall(const Output& out, const char* call, uint32_t st) {
    return ctl::FailCall(out, call, st, "check --protocol, --baud and --filter");
  }

  std::string protocol_ = "CAN";
  uint32_t baud_ = 500000;
  std::vector<std::string> filters_;
  std::vector<IdFilter> parsed_;
  std::string flow_;
  uint32_t flow_id_ = 0;
  uint64_t count_ = 0;
  double duration_s_ = 0;
  std::string lib_;
  std::string log_path_;
  std::string bus_ = "can0";
  std::FILE* log_ = nullptr;  // the log's stream: stdout, owned_log_, or null without --log
  // Holds only a file opened by OpenLog and closes it with fclose; it stays null for stdout.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned_log_{nullptr, &std::fclose};
};

}  // namespace

std::unique_ptr<Command> MakeMonitorCommand() { return std::make_unique<MonitorCommand>(); }

}  // namespace zk::ctl
