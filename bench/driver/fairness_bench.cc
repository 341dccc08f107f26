// A writer beside a reader on one device: how long a single-frame request waits for the device
// while another thread loops PassThruReadMsgs, through libJ2534zk.so against zksim, beside the
// same request over a raw socket to the same zksim with nobody else on the connection.
//
//   BM_DriverWriteBesideReader/<read time-out ms>
//       the writer sends one ISO 15765 single frame (01 0C) to the engine ECU; the reader loops
//       PassThruReadMsgs with the given time-out and takes the ECU's answer. Reported per request:
//       write_p50/write_p99, the PassThruWriteMsgs call; reply_p50/reply_p99, from the start of
//       the write until the reader holds the answer (milliseconds).
//   BM_RawWrite
//       the same write request and its reply over a raw socket, no reader.
//
// Run it once on a quiet machine and once beside two busy processes
// (sh -c 'while :; do :; done' twice) to see the effect of load.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/driver/bench_sim.h"
#include "bench/driver/raw_link.h"
#include "devicelink/frame.h"
#include "driver/records.h"
#include "j2534/j2534.h"
#include "platform/net.h"
#include "sim/sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kRequests = 60;

PASSTHRU_MSG Iso(std::array<uint8_t, 4> id, std::vector<uint8_t> data) {
  PASSTHRU_MSG m{};
  m.ProtocolID = ISO15765;
  m.TxFlags = ISO15765_FRAME_PAD;
  std::copy(id.begin(), id.end(), m.Data);
  std::copy(data.begin(), data.end(), m.Data + 4);
  m.DataSize = static_cast<uint32_t>(4 + data.size());
  return m;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A device opened through the exports with an ISO 15765 channel to the engine ECU.
class IsoChannel {
 public:
  explicit IsoChannel(const std::string& address) {
    settings_ = std::filesystem::temp_directory_path() /
                ("zk_fairness_bench_" + std::to_string(getpid()) + ".json");
    std::ofstream(settings_) << "{\"DeviceIp\": \"" << address << "\", \"Debug\": 0}\n";
    setenv("ZENTRIK_PASSTHRU_CONFIG", settings_.c_str(), 1);
    sim_ = StartSim(address);
    if (!sim_ || PassThruOpen(nullptr, &device_) != STATUS_NOERROR) return;
    PASSTHRU_MSG mask = Iso({0xFF, 0xFF, 0xFF, 0xFF}, {});
    PASSTHRU_MSG pattern = Iso({0, 0, 0x07, 0xE8}, {});
    PASSTHRU_MSG flow = Iso({0, 0, 0x07, 0xE0}, {});
    uint32_t filter = 0;
    ok_ = PassThruConnect(device_, ISO15765, 0, 500000, &channel_) == STATUS_NOERROR &&
          PassThruStartMsgFilter(channel_, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter) ==
              STATUS_NOERROR;
  }
  ~IsoChannel() {
    if (sim_) (void)PassThruClose(device_);
    std::filesystem::remove(settings_);
  }
  bool ok() const { return ok_; }
  uint32_t channel() const { return channel_; }

 private:
  std::filesystem::path settings_;
  std::unique_ptr<zk::sim::Simulator> sim_;
  uint32_t device_ = 0;
  uint32_t channel_ = 0;
  bool ok_ = false;
};

// The reader's side: loops PassThruReadMsgs and reports each ECU answer.
class Reader {
 public:
  Reader(uint32_t channel, uint32_t timeout_ms) : channel_(channel), timeout_ms_(timeout_ms) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Reader() {
    stop_ = true;
    thread_.join();
  }
  // Waits up to 5 s for the next answer.
  bool AwaitAnswer() {
    std::unique_lock<std::mutex> lock(mu_);
    bool got = cv_.wait_for(lock, std::chrono::seconds(5), [&] { return answers_ > 0; });
    if (got) --answers_;
    return got;
  }

 private:
  void Loop() {
    while (!stop_) {
      PASSTHRU_MSG msg{};
      uint32_t n = 1;
      (void)PassThruReadMsgs(channel_, &msg, &n, timeout_ms_);
      if (n == 1 && (msg.RxStatus & (TX_DONE | START_OF_MESSAGE)) == 0 && msg.DataSize >= 6 &&
          msg.Data[4] == 0x41) {
        std::lock_guard<std::mutex> lock(mu_);
        ++answers_;
        cv_.notify_all();
      }
    }
  }

  uint32_t channel_;
  uint32_t timeout_ms_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int answers_ = 0;  // guarded by mu_
  std::thread thread_;
};

void BM_DriverWriteBesideReader(benchmark::State& state) {
  auto timeout = static_cast<uint32_t>(state.range(0));
  IsoChannel iso(timeout == 5 ? "127.0.8.210" : "127.0.8.211");
  if (!iso.ok()) return state.SkipWithError("cannot open an ISO 15765 channel on zksim");
  std::vector<double> write_ms;
  std::vector<double> reply_ms;
  {
    Reader reader(iso.channel(), timeout);
    PASSTHRU_MSG request = Iso({0, 0, 0x07, 0xE0}, {0x01, 0x0C});
    for (auto _ : state) {
      for (int i = 0; i < kRequests; ++i) {
        // Let the reader settle into its loop, at a different phase each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 7));
        auto start = Clock::now();
        uint32_t n = 1;
        if (PassThruWriteMsgs(iso.channel(), &request, &n, 100) != STATUS_NOERROR || n != 1) {
          state.SkipWithError("write failed");
          break;
        }
        write_ms.push_back(MsSince(start));
        if (!reader.AwaitAnswer()) {
          state.SkipWithError("no answer");
          break;
        }
        reply_ms.push_back(MsSince(start));
      }
      state.SetIterationTime(0.001);  // the figures are the counters
    }
  }
  state.counters["write_p50"] = Percentile(write_ms, 0.50);
  state.counters["write_p99"] = Percentile(write_ms, 0.99);
  state.counters["reply_p50"] = Percentile(reply_ms, 0.50);
  state.counters["reply_p99"] = Percentile(reply_ms, 0.99);
}
BENCHMARK(BM_DriverWriteBesideReader)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_RawWrite(benchmark::State& state) {
  auto sim = StartSim("127.0.8.212");
  RawLink link;
  Bytes connect;
  for (uint32_t v : {uint32_t{ISO15765}, 0u, 500000u}) zk::link::AppendU32(&connect, v);
  if (!sim || !link.Connect("127.0.8.212") || !link.Exchange('A', connect)) {
    return state.SkipWithError("cannot open a channel on zksim");
  }
  uint16_t channel = zk::link::GetU16(&link.reply()[2]);
  // The flow-control filter the driver's side sets: mask FFFFFFFF, pattern 7E8, flow 7E0.
  Bytes filter;
  zk::link::AppendU16(&filter, channel);
  zk::link::AppendU16(&filter, 0);
  filter.push_back(FLOW_CONTROL_FILTER);
  filter.push_back(4);
  Bytes field = {0, 0, 0x07, 0xE0, 0, 0};
  filter.insert(filter.end(), field.begin(), field.end());
  zk::link::AppendU32(&filter, ISO15765_FRAME_PAD);
  Bytes mask = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes pattern = {0, 0, 0x07, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0};
  filter.insert(filter.end(), mask.begin(), mask.end());
  filter.insert(filter.end(), pattern.begin(), pattern.end());
  if (!link.Exchange('G', filter)) return state.SkipWithError("cannot set the filter");
  Bytes write;
  zk::link::AppendU16(&write, channel);
  zk::link::AppendU16(&write, 1);
  zk::link::AppendU32(&write, 100);
  zk::driver::AppendWriteRecord(&write, Iso({0, 0, 0x07, 0xE0}, {0x01, 0x0C}));
  std::vector<double> write_ms;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      auto start = Clock::now();
      if (!link.Exchange('D', write)) {
        state.SkipWithError("raw exchange failed");
        break;
      }
      write_ms.push_back(MsSince(start));
    }
    state.SetIterationTime(0.001);
  }
  state.counters["write_p50"] = Percentile(write_ms, 0.50);
  state.counters["write_p99"] = Percentile(write_ms, 0.99);
}
BENCHMARK(BM_RawWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
