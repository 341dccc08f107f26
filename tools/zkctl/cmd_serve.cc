// zkctl serve: a socketcand server (CAN over TCP) for one CAN bus of the adapter, through the
// J2534 driver library, so that the Linux CAN tools (python-can, SavvyCAN, Kayak) reach the
// vehicle along the driver's tested path.
//
// Threads: the main thread serves the clients (ServeHub::Run). Frames clients send are written by
// it at once, followed by a read of the channel, and what that read brought is written to the
// clients' sockets by the same thread (BusLoop::Step): an answer reaches the client without
// passing to another thread. The bus thread reads the channel whenever it went unread for
// kBusPoll (the adapter's link carries one exchange at a time, so a read that waited for frames
// would hold up every send) and writes what it read to the clients itself. Steps run one at a
// time under BusLoop's lock, so clients receive frames in the order they were read.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/mutex.h"

#include "j2534/j2534.h"
#include "tools/zkctl/can_frame.h"
#include "tools/zkctl/cmd_serve_hub.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/console.h"
#include "tools/zkctl/driver_api.h"
#include "tools/zkctl/exit_code.h"
#include "tools/zkctl/socketcand.h"

namespace zk::ctl {

namespace {

constexpr uint16_t kDefaultPort = 29536;  // socketcand's
constexpr uint32_t kReadBatch = 128;      // messages asked for per read
constexpr size_t kWriteBatch = 128;       // frames per PassThruWriteMsgs (fits its 6000 bytes)
// The longest the channel goes unread: the bus thread reads it when no read happened for this
// long (every client's send is followed by a read, so a busy bus is read that often anyway).
constexpr auto kBusPoll = std::chrono::microseconds(2000);

// "IP" or "IP:PORT".
bool ParseListen(const std::string& text, std::string* ip, uint16_t* port) {
  size_t colon = text.find(':');
  *ip = text.substr(0, colon);
  *port = kDefaultPort;
  if (colon != std::string::npos) {
    std::string p = text.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    unsigned long v = std::stoul(p);
    if (v > 65535) return false;
    *port = static_cast<uint16_t>(v);
  }
  in_addr a{};
  return inet_pton(AF_INET, ip->c_str(), &a) == 1;
}

bool IsLoopback(const std::string& ip) { return ip.rfind("127.", 0) == 0; }

// The channel between the driver and the hub. Step runs on the bus thread (Run) and on the
// serving thread (after sends); step_mu_ makes them take turns. wait_mu_ guards only the time of
// the next read, which both threads set and the bus thread sleeps until.
class BusLoop {
 public:
  using Clock = std::chrono::steady_clock;

  BusLoop(const DriverApi& api, uint32_t channel, ServeHub* hub)
      : api_(api), channel_(channel), hub_(hub) {}

  // Bus thread: until `stop` is requested or the link to the adapter fails (then
  // failed_status()).
  void Run(std::stop_token stop) {
    while (!stop.stop_requested() && failed_status() == STATUS_NOERROR) {
      if (!Step()) SleepUntilDue(stop);
    }
  }

  // Writes the frames clients sent, then reads what the channel has and publishes it. True when
  // there may be more to do at once (sends written or a full read).
  bool Step() EXCLUDES(step_mu_) {
    sync::LockGuard lock(step_mu_);
    if (failed_status() != STATUS_NOERROR) return false;
    hub_->TakeSends(kWriteBatch, &sends_);
    if (!sends_.empty() && !Write(sends_)) return false;
    uint32_t n = 0;
    if (!Read(&n)) return false;
    Publish(n);
    bool full = n == kReadBatch;
    ScheduleRead(full);
    return full || !sends_.empty();
  }

  uint32_t failed_status() const { return failed_.load(); }
  const char* failed_call() const { return failed_call_.load(); }

 private:
  // One PassThruWriteMsgs for the batch. A client whose frame was not sent gets an error answer;
  // false when the link to the adapter failed.
  bool Write(const std::vector<ClientSend>& sends) REQUIRES(step_mu_) {
    for (size_t i = 0; i < sends.size(); ++i) MessageFromFrame(sends[i].frame, &tx_[i]);
    uint32_t n = static_cast<uint32_t>(sends.size());
    uint32_t st = api_.WriteMsgs(channel_, tx_.data(), &n, 0);
    if (st == STATUS_NOERROR && n == sends.size()) return true;
    if (IsLinkFailure(st)) return Fail("PassThruWriteMsgs", st);
    std::string answer = socketcand::ErrorAnswer("could not send: " + StatusText(st));
    for (size_t i = std::min<size_t>(n, sends.size()); i < sends.size(); ++i) {
      hub_->Answer(sends[i].client, answer);
    }
    return true;
  }

  // What the channel has, without waiting: *n messages in rx_. False when the link failed.
  bool Read(uint32_t* n) REQUIRES(step_mu_) {
    *n = kReadBatch;
    uint32_t st = api_.ReadMsgs(channel_, rx_.data(), n, 0);
    if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY && st != ERR_TIMEOUT &&
        st != ERR_BUFFER_OVERFLOW) {
      return Fail("PassThruReadMsgs", st);
    }
    *n = std::min(*n, kReadBatch);
    return true;
  }

  void Publish(uint32_t n) REQUIRES(step_mu_) {
    frames_.clear();
    for (uint32_t i = 0; i < n; ++i) {
      CanFrame f;
      if (FrameFromMessage(rx_[i], &f)) {
        frames_.push_back(socketcand::FormatFrame(f, rx_[i].Timestamp));
      }
    }
    hub_->Publish(frames_);
  }

  bool Fail(const char* call, uint32_t status) {
    failed_call_.store(call);
    failed_.store(status);
    return false;
  }

  // The next read at once (`now`) or after kBusPoll.
  void ScheduleRead(bool now) {
    Clock::time_point next = Clock::now() + (now ? Clock::duration::zero() : kBusPoll);
    {
      std::lock_guard<std::mutex> lock(wait_mu_);
      next_read_ = next;
    }
    if (now) wait_cv_.notify_all();
  }

  // Bus thread: until the next read is due or `stop` is requested.
  void SleepUntilDue(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(wait_mu_);
    while (!stop.stop_requested()) {
      Clock::time_point due = next_read_;
      if (Clock::now() >= due) return;
      // Woken early when a read is wanted at once; a later time (another thread read) is seen
      // when this wait ends.
      (void)wait_cv_.wait_until(lock, stop, due, [&] { return next_read_ < due; });
    }
  }

  const DriverApi& api_;
  uint32_t channel_;
  ServeHub* hub_;
  sync::Mutex step_mu_;  // one Step at a time; guards the buffers below
  std::vector<ClientSend> sends_ GUARDED_BY(step_mu_);
  std::vector<PASSTHRU_MSG> tx_ GUARDED_BY(step_mu_) = std::vector<PASSTHRU_MSG>(kWriteBatch);
  std::vector<PASSTHRU_MSG> rx_ GUARDED_BY(step_mu_) = std::vector<PASSTHRU_MSG>(kReadBatch);
  std::vector<std::string> frames_ GUARDED_BY(step_mu_);
  std::mutex wait_mu_;
  std::condition_variable_any wait_cv_;
  Clock::time_point next_read_;  // guarded by wait_mu_
  std::atomic<uint32_t> failed_{STATUS_NOERROR};
  std::atomic<const char*> failed_call_{""};
};

class ServeCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "A socketcand server (CAN over TCP, as python-can, SavvyCAN and Kayak speak it) for one "
        "CAN bus of the adapter. Loads the J2534 driver library as monitor does, connects a CAN "
        "channel that receives every frame (11- and 29-bit IDs) and serves any number of "
        "clients: after '< open BUS >' and '< rawmode >' a client receives every frame as "
        "'< frame ID SECONDS.MICROS DATA >' with the adapter's time stamp, and each "
        "'< send ID LEN DATA... >' it sends becomes one frame written through PassThruWriteMsgs. "
        "Frames a client sends are not echoed to the other clients. A client that reads too "
        "slowly loses its oldest frames (counted when it disconnects), never holding up the "
        "others. socketcand has no authentication: it listens on this machine only, unless "
        "--listen names another address. Runs until Ctrl-C or SIGTERM, then disconnects and "
        "closes the device.");
    line.Option("--listen", &listen_, "IP[:PORT] to listen on").ShowDefault();
    line.Option("--protocol", &protocol_, "the bus protocol").OneOf({"CAN"}).ShowDefault();
    line.Option("--baud", &baud_, "bit rate").Positive().ShowDefault();
    line.Option("--bus", &bus_, "the bus name clients open").ShowDefault();
    line.Option("--queue", &queue_frames_, "frames kept per client before its oldest are dropped")
        .Positive()
        .ShowDefault();
    line.Option("--beacon", &beacon_to_,
                "send socketcand's UDP discovery beacon every 2 s to ADDRESS, port 42000 "
                "(for example this network's broadcast address); off unless given")
        .TypeName("ADDRESS");
    line.Option("--lib", &lib_, "the J2534 driver library to load (default: the registered one)")
        .TypeName("PATH");
  }

  int Run(const GlobalOptions& options, const Output& out) override {
    if (options.host_given) {
      return out.Fail(kExitUsage,
                      "--host does not apply: the driver library reaches the adapter its "
                      "settings name (DeviceIp)");
    }
    std::string ip;
    uint16_t port = 0;
    if (!ParseListen(listen_, &ip, &port)) {
      return out.Fail(kExitUsage, "--listen " + listen_ + " is not IP[:PORT], for example " +
                                      "127.0.0.1:29536");
    }
    if (bus_.empty() || bus_.size() > socketcand::kMaxBusName ||
        bus_.find_first_of(" \t\r\n<>") != std::string::npos) {
      return out.Fail(kExitUsage, "--bus needs a name of 1 to 16 characters without spaces");
    }
    in_addr beacon_address{};
    if (!beacon_to_.empty() && inet_pton(AF_INET, beacon_to_.c_str(), &beacon_address) != 1) {
      return out.Fail(kExitUsage, "--beacon " + beacon_to_ + " is not an IPv4 address");
    }
    LoadedDriver driver;
    if (int code = LoadDriver(lib_, out, &driver); code != kExitOk) return code;
    ServeHub::Options hub_options;
    hub_options.bus = bus_;
    hub_options.queue_frames = queue_frames_;
    hub_options.note = [&out](const std::string& text) { out.Note(text); };
    ServeHub hub(hub_options);
    std::string error;
    if (!hub.Listen(ip, port, &error)) {
      return out.Fail(kExitUsage, error + ": choose another --listen");
    }
    if (!beacon_to_.empty()) hub.set_beacon(beacon_to_, Beacon(ip, hub.port()));
    if (!IsLoopback(ip)) {
      out.Note("warning: socketcand has no authentication: anyone who reaches " + ip + ":" +
               std::to_string(hub.port()) + " can read and send frames on the vehicle bus");
    }
    CatchInterrupts();
    uint32_t device = 0;
    if (int code = OpenDevice(driver, out, &device); code != kExitOk) return code;
    int code = OnChannel(driver.api, device, ip, &hub, out);
    (void)driver.api.Close(device);
    return code;
  }

 private:
  int OnChannel(const DriverApi& api, uint32_t device, const std::string& ip, ServeHub* hub,
                const Output& out) {
    uint32_t channel = 0;
    uint32_t st = api.Connect(device, CAN, CAN_ID_BOTH, baud_, &channel);
    if (st != STATUS_NOERROR) return FailCall(out, "PassThruConnect", st, kHint);
    int code = PassAll(api, channel, out);
    if (code == kExitOk) code = Serve(api, channel, ip, hub, out);
    st = api.Disconnect(channel);
    if (code == kExitOk && st != STATUS_NOERROR)
      return FailCall(out, "PassThruDisconnect", st, kHint);
    return code;
  }

  // 11- and 29-bit frames alike: a zero mask passes every ID.
  static int PassAll(const DriverApi& api, uint32_t channel, const Output& out) {
    for (uint32_t flags : {0u, CAN_29BIT_ID}) {
      PASSTHRU_MSG mask = IdMsg(CAN, 0);
      PASSTHRU_MSG pattern = IdMsg(CAN, 0);
      mask.TxFlags = pattern.TxFlags = flags;
      uint32_t id = 0;
      uint32_t st = api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id);
      if (st != STATUS_NOERROR) return FailCall(out, "PassThruStartMsgFilter", st, kHint);
    }
    return kExitOk;
  }

  int Serve(const DriverApi& api, uint32_t channel, const std::string& ip, ServeHub* hub,
            const Output& out) {
    out.Note("serving bus " + bus_ + " (CAN at " + std::to_string(baud_) + " bit/s) on " + ip +
             ":" + std::to_string(hub->port()) + "; Ctrl-C stops");
    BusLoop bus(api, channel, hub);
    // All sends the clients' last bytes held, in batches: none waits for the bus thread.
    hub->set_on_sends([&bus, hub] {
      while (bus.Step() && hub->SendsWaiting()) {
      }
    });
    std::jthread thread([&bus](std::stop_token stop) { bus.Run(stop); });
    hub->Run([&] { return Interrupted() || bus.failed_status() != STATUS_NOERROR; });
    thread.request_stop();
    thread.join();
    if (bus.failed_status() != STATUS_NOERROR) {
      return FailCall(out, bus.failed_call(), bus.failed_status(), kHint);
    }
    out.Note(Interrupted() ? "stopped by Ctrl-C" : "stopped");
    return kExitOk;
  }

  // socketcand's discovery beacon: who serves which bus where.
  std::string Beacon(const std::string& ip, uint16_t port) const {
    return "<CANBeacon name=\"zkctl\" type=\"adapter\" description=\"Zentrik adapter through "
           "zkctl serve\"><URL>can://" +
           ip + ":" + std::to_string(port) + "</URL><Bus name=\"" + bus_ + "\"/></CANBeacon>";
  }

  static constexpr const char* kHint = "check --baud and the adapter's bus";

  std::string listen_ = "127.0.0.1:29536";
  std::string protocol_ = "CAN";
  uint32_t baud_ = 500000;
  std::string bus_ = "can0";
  size_t queue_frames_ = 8192;
  std::string beacon_to_;
  std::string lib_;
};

}  // namespace

std::unique_ptr<Command> MakeServeCommand() { return std::make_unique<ServeCommand>(); }

}  // namespace zk::ctl
