// zkctl serve (socketcand over TCP, through libJ2534zk.so) beside the same frames through the
// driver directly, against one zksim process on 127.0.77.1 (each connection has its own vehicle).
// The frame is the OBD-II request for engine speed on 0x7DF; the engine ECU answers on 0x7E8.
//
//   Driver/ObdRoundTrip    PassThruWriteMsgs of the request, PassThruReadMsgs until the answer
//   Serve/ObdRoundTrip     '< send 7DF ... >' to zkctl serve, read until '< frame 7E8 ... >'
//   Tcp/ObdRoundTrip       the same bytes to a process on 127.0.78.1 that answers each send at
//                          once with a canned answer frame: one loopback hop, no driver
//   Tcp/TwoRoundTrips      two such round trips one after the other: the driver's two exchanges
//                          with the adapter (write, read) without the driver
//   Tcp/Relayed            a send to a relay process on 127.0.78.3, which makes those two round
//                          trips with the canned-answer process and then answers: zkctl serve's
//                          three processes and hops without the driver or serve's code
//   Driver/ObdBurst/N      N requests in one PassThruWriteMsgs, read until N answers
//   Serve/ObdBurst/N       N sends in one TCP write, read until N answer frames
//   Tcp/ObdBurst/N         the same against the canned answers
//
// --adapter-delay-us=N (first on the command line) makes zksim hold every reply N µs, as a real
// adapter and its network do: zksim alone answers within one loopback round trip, faster than
// any adapter, which makes each hop serve adds weigh more than it does in a workshop.
//
// The latency serve adds is Serve/ObdRoundTrip minus Driver/ObdRoundTrip; the least it can be is
// Tcp/ObdRoundTrip (one more loopback round trip), and Tcp/Relayed over Tcp/TwoRoundTrips is the
// ratio the same arrangement of processes costs without any of our code. The bursts give frames
// per second ("frames/s") and fail when an answer is lost.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "j2534/j2534.h"

extern char** environ;

namespace {

int ConnectTo(const char* ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits up to 10 s until something listens on `ip`:`port`.
bool WaitForPort(const char* ip, uint16_t port) {
  for (int i = 0; i < 400; ++i) {
    int fd = ConnectTo(ip, port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

constexpr const char* kSimIp = "127.0.77.1";
constexpr uint16_t kSimPort = 53983;
constexpr const char* kServeIp = "127.0.77.2";
constexpr uint16_t kServePort = 29536;
constexpr uint32_t kRequestId = 0x7DF;
constexpr uint32_t kAnswerId = 0x7E8;
constexpr uint8_t kEngineSpeed[] = {0x02, 0x01, 0x0C, 0, 0, 0, 0, 0};
constexpr const char* kSendText = "< send 7DF 8 02 01 0C 00 00 00 00 00 >";
constexpr const char* kTcpIp = "127.0.78.1";
// What zkctl serve writes for the engine ECU's answer, byte for byte.
constexpr const char* kCannedAnswer = " < frame 7E8 5.034919 04410C0D48000000 >";
constexpr const char* kRelayIp = "127.0.78.3";
constexpr const char* kCannedFlag = "--canned-answers";
constexpr const char* kRelayFlag = "--relay";

// A child process, ended with SIGTERM.
class Child {
 public:
  bool Start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    return pid_ > 0;
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// The zksim, the settings file naming it and the zkctl serve process, shared by every case.
class Rig {
 public:
  static inline unsigned long adapter_delay_us = 0;  // set by main before any case runs

  static Rig& Get() {
    static Rig rig;
    return rig;
  }
  bool ok() const { return ok_; }

  ~Rig() { std::filesystem::remove(settings_); }

 private:
  Rig() {
    settings_ = std::filesystem::temp_directory_path() /
                ("zk_serve_bench_" + std::to_string(getpid()) + ".json");
    std::ofstream(settings_) << "{\"DeviceIp\": \"" << kSimIp << "\", \"Debug\": 0}\n";
    setenv("ZENTRIK_PASSTHRU_CONFIG", settings_.c_str(), 1);
    std::string listen = std::string(kServeIp) + ":" + std::to_string(kServePort);
    std::string delay = std::to_string(adapter_delay_us);
    ok_ = sim_.Start({ZKSIM_BIN, "--listen", kSimIp, "--reply-delay-us", delay}) &&
          WaitForPort(kSimIp, kSimPort) &&
          serve_.Start({ZKCTL_BIN, "--quiet", "serve", "--lib", J2534_LIB, "--listen", listen}) &&
          WaitForPort(kServeIp, kServePort);
  }

  std::filesystem::path settings_;
  Child sim_;
  Child serve_;
  bool ok_ = false;
};

// Reads from `fd` into *in until it holds a complete element, and removes that element; false
// when the connection ended.
bool TakeElement(int fd, std::string* in) {
  size_t end;
  while ((end = in->find('>')) == std::string::npos) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    in->append(chunk, static_cast<size_t>(n));
  }
  in->erase(0, end + 1);
  return true;
}

// The relay's two round trips with the canned-answer peer for one send.
bool TwoRoundTrips(int upstream, std::string* in) {
  for (int i = 0; i < 2; ++i) {
    if (send(upstream, kSendText, std::strlen(kSendText), MSG_NOSIGNAL) < 0 ||
        !TakeElement(upstream, in)) {
      return false;
    }
  }
  return true;
}

int Listener(const char* ip) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kServePort);
  inet_pton(AF_INET, ip, &a.sin_addr);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// One client of a peer: "< hi >", then "< ok >" to every command but send and kCannedAnswer to
// each send; the relay first makes two round trips with the canned-answer peer for each send.
void ServePeerClient(int fd, bool relay) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  int upstream = -1;
  std::string upstream_in;
  if (relay) {
    upstream = ConnectTo(kTcpIp, kServePort);
    if (upstream >= 0) setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  bool ok = !relay || (upstream >= 0 && TakeElement(upstream, &upstream_in));  // its greeting
  std::string in = "< hi >";  // the greeting, then the answers
  ok = ok && send(fd, in.data(), in.size(), MSG_NOSIGNAL) > 0;
  in.clear();
  while (ok) {
    char chunk[16384];
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<size_t>(n));
    std::string out;
    for (size_t end; ok && (end = in.find('>')) != std::string::npos; in.erase(0, end + 1)) {
      bool is_send = in.rfind("< send ", 0) == 0;
      ok = !(is_send && relay) || TwoRoundTrips(upstream, &upstream_in);
      out += is_send ? kCannedAnswer : "< ok >";
    }
    ok = ok && send(fd, out.data(), out.size(), MSG_NOSIGNAL) >= 0;
  }
  if (upstream >= 0) close(upstream);
  close(fd);
}

// A socketcand peer without a bus, run as a child process (this program with kCannedFlag or
// kRelayFlag): each client on a thread of its own.
int RunPeer(bool relay) {
  int listener = Listener(relay ? kRelayIp : kTcpIp);
  for (;;) {
    int fd = listener < 0 ? -1 : accept(listener, nullptr, nullptr);
    if (fd < 0) return 1;
    std::thread(ServePeerClient, fd, relay).detach();
  }
}

// The canned-answer peer and the relay in front of it, started once.
class Peers {
 public:
  static Peers& Get() {
    static Peers peers;
    return peers;
  }
  bool ok() const { return ok_; }

 private:
  Peers() {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    ok_ = canned_.Start({self, kCannedFlag}) && WaitForPort(kTcpIp, kServePort) &&
          relay_.Start({self, kRelayFlag}) && WaitForPort(kRelayIp, kServePort);
  }

  Child canned_;
  Child relay_;
  bool ok_ = false;
};

// --- Through the driver ----------------------------------------------------------------------

PASSTHRU_MSG Request() {
  PASSTHRU_MSG m{};
  m.ProtocolID = CAN;
  m.DataSize = 12;
  m.Data[2] = kRequestId >> 8;
  m.Data[3] = kRequestId & 0xFF;
  std::memcpy(m.Data + 4, kEngineSpeed, sizeof(kEngineSpeed));
  return m;
}

// A CAN channel on the rig's zksim that receives the engine ECU's answers only.
class DriverChannel {
 public:
  DriverChannel() {
    if (!Rig::Get().ok() || PassThruOpen(nullptr, &device_) != STATUS_NOERROR) return;
    open_ = true;
    PASSTHRU_MSG mask{}, pattern{};
    mask.ProtocolID = pattern.ProtocolID = CAN;
    mask.DataSize = pattern.DataSize = 4;
    mask.Data[2] = 0x07;
    mask.Data[3] = 0xFF;
    pattern.Data[2] = kAnswerId >> 8;
    pattern.Data[3] = kAnswerId & 0xFF;
    uint32_t filter = 0;
    ok_ = PassThruConnect(device_, CAN, 0, 500000, &channel_) == STATUS_NOERROR &&
          PassThruStartMsgFilter(channel_, PASS_FILTER, &mask, &pattern, nullptr, &filter) ==
              STATUS_NOERROR;
  }
  ~DriverChannel() {
    if (open_) (void)PassThruClose(device_);
  }
  bool ok() const { return ok_; }

  // Writes `count` requests at once and reads until as many answers came.
  bool RoundTrip(uint32_t count) {
    std::vector<PASSTHRU_MSG> tx(count, Request());
    uint32_t n = count;
    if (PassThruWriteMsgs(channel_, tx.data(), &n, 0) != STATUS_NOERROR || n != count) return false;
    rx_.resize(count);
    for (uint32_t got = 0; got < count;) {
      uint32_t m = count - got;
      uint32_t st = PassThruReadMsgs(channel_, rx_.data(), &m, 1000);
      if (st != STATUS_NOERROR && st != ERR_TIMEOUT) return false;
      if (m == 0) return false;  // a second without an answer: lost
      got += m;
    }
    return true;
  }

 private:
  uint32_t device_ = 0;
  uint32_t channel_ = 0;
  bool open_ = false;
  bool ok_ = false;
  std::vector<PASSTHRU_MSG> rx_;
};

void BM_DriverObd(benchmark::State& state) {
  DriverChannel dc;
  if (!dc.ok()) return state.SkipWithError("cannot open a CAN channel on zksim");
  uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    if (!dc.RoundTrip(count)) {
      state.SkipWithError("an answer was lost or a call failed");
      break;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                  benchmark::Counter::kIsRate);
}

// --- Through zkctl serve ---------------------------------------------------------------------

enum Target : int64_t { kServe, kCanned, kRelay };

// A socketcand client in raw mode on the rig's zkctl serve, or on one of the peers.
class ServeClient {
 public:
  explicit ServeClient(int64_t target) {
    if (target == kServe ? !Rig::Get().ok() : !Peers::Get().ok()) return;
    fd_ = Connect(target == kServe ? kServeIp : target == kCanned ? kTcpIp : kRelayIp);
    ok_ = fd_ >= 0 && Element() == "< hi >" && Ask("< open can0 >") == "< ok >" &&
          Ask("< rawmode >") == "< ok >";
  }
  ~ServeClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

  // Sends `count` requests in one write and reads until as many answer frames came.
  bool RoundTrip(uint32_t count) {
    std::string text;
    for (uint32_t i = 0; i < count; ++i) text += kSendText;
    if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
      return false;
    }
    for (uint32_t got = 0; got < count;) {
      std::string e = Element();
      if (e.empty()) return false;
      got += e.rfind("< frame 7E8 ", 0) == 0;
    }
    return true;
  }

 private:
  static int Connect(const char* ip) {
    int fd = ConnectTo(ip, kServePort);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    timeval tv{2, 0};  // an answer lost: the read ends
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
  }

  std::string Ask(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) > 0 ? Element() : "";
  }

  // The next element, or empty when the connection failed or went quiet.
  std::string Element() {
    for (;;) {
      size_t start = buffer_.find('<', pos_);
      size_t end = start == std::string::npos ? start : buffer_.find('>', start);
      if (end != std::string::npos) {
        std::string e = buffer_.substr(start, end + 1 - start);
        pos_ = end + 1;
        return e;
      }
      buffer_.erase(0, pos_);
      pos_ = 0;
      char chunk[16384];
      ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::string buffer_;
  size_t pos_ = 0;
};

// Arg 0: the count of frames at once; arg 1: the Target.
void BM_ServeObd(benchmark::State& state) {
  ServeClient client(state.range(1));
  if (!client.ok()) return state.SkipWithError("cannot open the bus");
  uint32_t count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    if (!client.RoundTrip(count)) {
      state.SkipWithError("an answer was lost or the connection failed");
      break;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                  benchmark::Counter::kIsRate);
}

// Two canned round trips per iteration, one after the other.
void BM_TwoRoundTrips(benchmark::State& state) {
  ServeClient client(kCanned);
  if (!client.ok()) return state.SkipWithError("cannot reach the canned-answer peer");
  for (auto _ : state) {
    if (!client.RoundTrip(1) || !client.RoundTrip(1)) {
      state.SkipWithError("an answer was lost or the connection failed");
      break;
    }
  }
}

void Register() {
  std::vector<benchmark::internal::Benchmark*> all = {
      benchmark::RegisterBenchmark("Tcp/TwoRoundTrips", BM_TwoRoundTrips),
      benchmark::RegisterBenchmark("Tcp/Relayed", BM_ServeObd)->Args({1, kRelay})};
  for (int64_t count : {1, 100, 1000}) {
    std::string kind = count == 1 ? "/ObdRoundTrip" : "/ObdBurst";
    all.push_back(benchmark::RegisterBenchmark(("Driver" + kind).c_str(), BM_DriverObd));
    all.back()->Args({count});
    all.push_back(benchmark::RegisterBenchmark(("Serve" + kind).c_str(), BM_ServeObd));
    all.back()->Args({count, kServe});
    all.push_back(benchmark::RegisterBenchmark(("Tcp" + kind).c_str(), BM_ServeObd));
    all.back()->Args({count, kCanned});
  }
  for (auto* b : all) b->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kCannedFlag) == 0) return RunPeer(false);
  if (argc == 2 && std::strcmp(argv[1], kRelayFlag) == 0) return RunPeer(true);
  constexpr char kDelayFlag[] = "--adapter-delay-us=";
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], kDelayFlag, sizeof(kDelayFlag) - 1) == 0) {
    Rig::adapter_delay_us = std::strtoul(argv[1] + sizeof(kDelayFlag) - 1, nullptr, 10);
    first = 2;
  }
  Register();
  // The repetitions of all cases in random order, so that a spell of load on the shared machine
  // falls on driver and serve alike; a flag given on the command line comes later and wins.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args = {argv[0], interleave.data()};
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
