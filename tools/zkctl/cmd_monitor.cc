// zkctl monitor: loads a J2534 driver library as diagnostic programs do, connects a channel on the
// vehicle bus and prints every frame received, one per line, until a count, a duration or Ctrl-C.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>
#include "tools/cli11.h"

#include "devicelink/status.h"
#include "j2534/j2534.h"
#include "platform/settings.h"
#include "tools/dynlib.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/console.h"
#include "tools/zkctl/exit_code.h"

namespace zk::ctl {

namespace {

constexpr uint32_t kReadWaitMs = 100;  // one read's wait: how soon Ctrl-C and --duration act
constexpr uint32_t kBatch = 32;        // messages asked for per read

// The exports monitor uses, by their plain names.
struct Api {
  decltype(&PassThruOpen) Open = nullptr;
  decltype(&PassThruClose) Close = nullptr;
  decltype(&PassThruConnect) Connect = nullptr;
  decltype(&PassThruDisconnect) Disconnect = nullptr;
  decltype(&PassThruReadMsgs) ReadMsgs = nullptr;
  decltype(&PassThruStartMsgFilter) StartMsgFilter = nullptr;
  decltype(&PassThruGetLastError) GetLastError = nullptr;
};

// Looks up every export; the name of the first one missing, or null.
const char* Resolve(const tools::DynamicLibrary& lib, Api* api) {
  auto one = [&](const char* name, auto* fn) {
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(lib.Symbol(name));
    return *fn != nullptr;
  };
  if (!one("PassThruOpen", &api->Open)) return "PassThruOpen";
  if (!one("PassThruClose", &api->Close)) return "PassThruClose";
  if (!one("PassThruConnect", &api->Connect)) return "PassThruConnect";
  if (!one("PassThruDisconnect", &api->Disconnect)) return "PassThruDisconnect";
  if (!one("PassThruReadMsgs", &api->ReadMsgs)) return "PassThruReadMsgs";
  if (!one("PassThruStartMsgFilter", &api->StartMsgFilter)) return "PassThruStartMsgFilter";
  if (!one("PassThruGetLastError", &api->GetLastError)) return "PassThruGetLastError";
  return nullptr;
}

// "ID/MASK" in hexadecimal (0x optional); a missing mask means the whole ID must match.
struct IdFilter {
  uint32_t id = 0;
  uint32_t mask = 0xFFFFFFFF;
};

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

bool ParseFilter(const std::string& text, IdFilter* out) {
  size_t slash = text.find('/');
  if (!ParseHex(text.substr(0, slash), &out->id)) return false;
  return slash == std::string::npos || ParseHex(text.substr(slash + 1), &out->mask);
}

PASSTHRU_MSG IdMsg(uint32_t protocol, uint32_t id) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof(m));
  m.ProtocolID = protocol;
  m.DataSize = 4;
  for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  return m;
}

std::string StatusText(uint32_t code) { return TErrorJ2534::SetError(code).D; }

// Whether a status says the driver lost or never reached its adapter: not connected, an exchange
// time-out, or a socket error (which the driver reports as a Winsock number).
bool IsLinkFailure(uint32_t st) {
  return st == ERR_DEVICE_NOT_CONNECTED || st == ERR_TIMEOUT || (st >= 10000 && st < 12000);
}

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
  uint32_t size = std::min<uint32_t>(m.DataSize, PASSTHRU_MSG_DATA_SIZE);
  uint32_t id = 0;
  uint32_t head = size >= 4 ? 4 : 0;
  for (uint32_t i = 0; i < head; ++i) id = id << 8 | m.Data[i];
  std::string data;
  char b[8];
  for (uint32_t i = head; i < size; ++i) {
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
  std::snprintf(line, sizeof(line), "%11u.%06u  %08X  %2u  ", m.Timestamp / 1000000,
                m.Timestamp % 1000000, id, size - head);
  std::string text = line + data;
  for (const std::string& f : flags) text += "  " + f;
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

class MonitorCommand final : public Command {
 public:
  void Define(CLI::App* app) override {
    SetDetails(
        app,
        "Loads a J2534 driver library, connects a channel and prints every frame received: "
        "the adapter's time stamp in seconds, the CAN ID, the data length, the data bytes and "
        "the receive flags, one frame a line (JSON lines with --json). Runs until --count "
        "frames, --duration seconds or Ctrl-C, then disconnects and closes. The driver reaches "
        "the adapter named by its own settings (DeviceIp), so --host does not apply.");
    app->add_option("--protocol", protocol_, "CAN or ISO15765")
        ->check(CLI::IsMember({"CAN", "ISO15765"}))
        ->capture_default_str();
    app->add_option("--baud", baud_, "bit rate")->check(CLI::PositiveNumber)->capture_default_str();
    app->add_option("--filter", filters_,
                    "ID/MASK in hexadecimal (e.g. 7E8/7FF; MASK defaults to all bits): receive "
                    "only matching frames; may be repeated. Without it, CAN receives every frame")
        ->type_name("ID/MASK");
    app->add_option("--flow", flow_,
                    "ISO15765: the CAN ID (hexadecimal) that answers the --filter peer's first "
                    "frames with flow control")
        ->type_name("ID");
    app->add_option("--count", count_, "stop after this many frames (0: no limit)")
        ->check(CLI::NonNegativeNumber);
    app->add_option("--duration", duration_s_, "stop after this many seconds (0: no limit)")
        ->check(CLI::NonNegativeNumber);
    app->add_option("--lib", lib_, "the J2534 driver library to load (default: the registered one)")
        ->type_name("PATH");
  }

  int Run(const GlobalOptions& options, const Output& out) override {
    if (options.host_given) {
      return out.Fail(kExitUsage,
                      "--host does not apply: the driver library reaches the adapter its "
                      "settings name (DeviceIp); change that with zkctl set-ip --store or in the "
                      "settings");
    }
    if (int code = ParseFilters(out); code != kExitOk) return code;
    std::string path;
    if (int code = LibraryPath(out, &path); code != kExitOk) return code;
    std::string error;
    std::unique_ptr<tools::DynamicLibrary> lib = tools::DynamicLibrary::Open(path, &error);
    if (!lib) {
      return out.Fail(kExitBadInput, "cannot load the driver library " + path + ": " + error +
                                         ": check the path, or give another with --lib PATH");
    }
    Api api;
    if (const char* missing = Resolve(*lib, &api)) {
      return out.Fail(kExitBadInput, path + " is not a J2534 driver library: it has no " + missing +
                                         "; give a J2534 library with --lib PATH");
    }
    CatchInterrupts();
    return OnDevice(api, path, out);
  }

 private:
  uint32_t Protocol() const { return protocol_ == "ISO15765" ? ISO15765 : CAN; }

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

  int LibraryPath(const Output& out, std::string* path) {
    if (!lib_.empty()) {
      *path = lib_;
      return kExitOk;
    }
    std::unique_ptr<settings::Store> store;
    if (settings::Store::OpenForRead(&store) == 0 && store &&
        store->GetString(RegisteredLibraryValue(), path) && !path->empty()) {
      return kExitOk;
    }
    return out.Fail(kExitUsage, std::string("no J2534 driver library is registered (") +
                                    RegisteredLibraryValue() +
                                    " in the settings): give one with --lib PATH");
  }

  int OnDevice(const Api& api, const std::string& path, const Output& out) {
    uint32_t device = 0;
    uint32_t st = api.Open(nullptr, &device);
    if (st != STATUS_NOERROR) {
      char text[80] = {};
      (void)api.GetLastError(text);
      std::string detail =
          StatusText(st) + (text[0] ? std::string("; the library says: ") + text : "");
      int code = IsLinkFailure(st) ? kExitUnreachable : kExitAdapterFailed;
      return out.Fail(code, "PassThruOpen of " + path + " failed (" + detail +
                                "): check the stored DeviceIp and that the adapter is powered");
    }
    int code = OnChannel(api, device, out);
    (void)api.Close(device);
    return code;
  }

  int OnChannel(const Api& api, uint32_t device, const Output& out) {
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

  int StartFilters(const Api& api, uint32_t channel, const Output& out) {
    std::vector<IdFilter> filters = parsed_;
    if (filters.empty()) filters.push_back({0, 0});  // CAN: every frame
    uint32_t type = Protocol() == ISO15765 ? FLOW_CONTROL_FILTER : PASS_FILTER;
    for (const IdFilter& f : filters) {
      PASSTHRU_MSG mask = IdMsg(Protocol(), f.mask);
      PASSTHRU_MSG pattern = IdMsg(Protocol(), f.id);
      PASSTHRU_MSG flow = IdMsg(Protocol(), flow_id_);
      uint32_t id = 0;
      uint32_t st = api.StartMsgFilter(channel, type, &mask, &pattern,
                                       type == FLOW_CONTROL_FILTER ? &flow : nullptr, &id);
      if (st != STATUS_NOERROR) return FailCall(out, "PassThruStartMsgFilter", st);
    }
    return kExitOk;
  }

  int ReadLoop(const Api& api, uint32_t channel, const Output& out) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(duration_s_));
    std::vector<PASSTHRU_MSG> batch(kBatch);
    uint64_t received = 0;
    while (!Interrupted() && (count_ == 0 || received < count_) &&
           (duration_s_ == 0 || Clock::now() < end)) {
      uint32_t n = kBatch;
      if (count_ != 0) n = static_cast<uint32_t>(std::min<uint64_t>(n, count_ - received));
      uint32_t st = api.ReadMsgs(channel, batch.data(), &n, kReadWaitMs);
      if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY && st != ERR_TIMEOUT) {
        if (Interrupted()) break;  // a wait cut short by Ctrl-C
        return FailCall(out, "PassThruReadMsgs", st);
      }
      for (uint32_t i = 0; i < n && i < kBatch; ++i) PrintMessage(batch[i], out);
      received += std::min(n, kBatch);
    }
    out.Note(std::to_string(received) + " frame(s) received" +
             (Interrupted() ? "; stopped by Ctrl-C" : ""));
    return kExitOk;
  }

  static int FailCall(const Output& out, const char* call, uint32_t st) {
    int code = IsLinkFailure(st) ? kExitUnreachable : kExitAdapterFailed;
    std::string hint = code == kExitUnreachable
                           ? "check that the adapter is powered and on the network"
                           : "check --protocol, --baud and --filter";
    return out.Fail(code, std::string(call) + " failed (" + StatusText(st) + "): " + hint);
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
};

}  // namespace

std::unique_ptr<Command> MakeMonitorCommand() { return std::make_unique<MonitorCommand>(); }

}  // namespace zk::ctl
