// Message traffic through libJ2534zk.so against zksim, beside the physical limit on this
// machine: the same request frames sent over a raw socket to a zksim of its own, each reply read
// whole. Debug logging is off. The channel is CAN at 500 kbit/s with LOOPBACK on, so every frame
// written comes back to be read.
//
//   *CanEcho     one frame written and read back: PassThruWriteMsgs + PassThruReadMsgs
//   *Read187     one read that returns 187 frames of 8 data bytes, as many as zksim puts in one
//                6000-byte reply; the frames are written beforehand, outside the timing
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/driver/bench_sim.h"
#include "bench/driver/raw_link.h"
#include "devicelink/frame.h"
#include "driver/records.h"
#include "j2534/j2534.h"
#include "platform/net.h"
#include "sim/sim.h"

namespace {

constexpr uint32_t kBaud = 500000;
constexpr uint32_t kBatch = 187;   // 4 + 187 x 32 bytes fill a 6000-byte read reply
constexpr uint32_t kWanted = 200;  // asked for; zksim's reply room is the limit
constexpr uint32_t kCanData = 12;  // CAN ID and 8 data bytes

using Bytes = std::vector<uint8_t>;

PASSTHRU_MSG Frame(uint32_t i) {
  PASSTHRU_MSG m{};
  m.ProtocolID = CAN;
  m.DataSize = kCanData;
  m.Data[2] = 0x01;
  m.Data[3] = 0x23;
  for (uint32_t k = 4; k < kCanData; ++k) m.Data[k] = static_cast<uint8_t>(i + k);
  return m;
}

// --- Through the driver ----------------------------------------------------------------------

// A device opened through the exports with one CAN channel, LOOPBACK on.
class DriverChannel {
 public:
  explicit DriverChannel(const std::string& address) {
    settings_ = std::filesystem::temp_directory_path() /
                ("zk_messages_bench_" + std::to_string(getpid()) + ".json");
    std::ofstream(settings_) << "{\"DeviceIp\": \"" << address << "\", \"Debug\": 0}\n";
    setenv("ZENTRIK_PASSTHRU_CONFIG", settings_.c_str(), 1);
    sim_ = StartSim(address);
    if (!sim_ || PassThruOpen(nullptr, &device_) != STATUS_NOERROR) return;
    SCONFIG loopback{LOOPBACK, 1};
    SCONFIG_LIST list{1, &loopback};
    ok_ = PassThruConnect(device_, CAN, 0, kBaud, &channel_) == STATUS_NOERROR &&
          PassThruIoctl(channel_, SET_CONFIG, &list, nullptr) == STATUS_NOERROR;
  }
  ~DriverChannel() {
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

void BM_DriverCanEcho(benchmark::State& state) {
  DriverChannel dc("127.0.8.200");
  if (!dc.ok()) return state.SkipWithError("cannot open a CAN channel on zksim");
  PASSTHRU_MSG tx = Frame(0);
  PASSTHRU_MSG rx;
  for (auto _ : state) {
    uint32_t n = 1;
    uint32_t m = 1;
    if (PassThruWriteMsgs(dc.channel(), &tx, &n, 0) != STATUS_NOERROR ||
        PassThruReadMsgs(dc.channel(), &rx, &m, 0) != STATUS_NOERROR || m != 1) {
      state.SkipWithError("write or read failed");
      break;
    }
  }
}
BENCHMARK(BM_DriverCanEcho)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DriverRead187(benchmark::State& state) {
  DriverChannel dc("127.0.8.201");
  if (!dc.ok()) return state.SkipWithError("cannot open a CAN channel on zksim");
  std::vector<PASSTHRU_MSG> tx;
  for (uint32_t i = 0; i < kBatch; ++i) tx.push_back(Frame(i));
  std::vector<PASSTHRU_MSG> rx(kWanted);
  for (auto _ : state) {
    state.PauseTiming();
    uint32_t n = kBatch;
    bool written = PassThruWriteMsgs(dc.channel(), tx.data(), &n, 0) == STATUS_NOERROR;
    state.ResumeTiming();
    uint32_t m = kWanted;
    if (!written || PassThruReadMsgs(dc.channel(), rx.data(), &m, 0) != STATUS_NOERROR ||
        m != kBatch) {
      state.SkipWithError("write or read failed");
      break;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DriverRead187)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

// --- Raw socket ------------------------------------------------------------------------------

// The request payloads the driver sends for the same calls.
Bytes ConnectCan() {
  Bytes p;
  zk::link::AppendU32(&p, CAN);
  zk::link::AppendU32(&p, 0);
  zk::link::AppendU32(&p, kBaud);
  return p;
}

Bytes LoopbackOn(uint16_t channel) {
  Bytes p;
  zk::link::AppendU16(&p, channel);
  zk::link::AppendU16(&p, SET_CONFIG);
  for (uint32_t v : {1u, LOOPBACK, 1u}) zk::link::AppendU32(&p, v);
  return p;
}

Bytes WriteFrames(uint16_t channel, uint32_t count) {
  Bytes p;
  zk::link::AppendU16(&p, channel);
  zk::link::AppendU16(&p, static_cast<uint16_t>(count));
  zk::link::AppendU32(&p, 0);
  for (uint32_t i = 0; i < count; ++i) {
    zk::driver::AppendWriteRecord(&p, Frame(i));
  }
  return p;
}

Bytes ReadFrames(uint16_t channel, uint32_t wanted) {
  Bytes p;
  zk::link::AppendU16(&p, channel);
  zk::link::AppendU16(&p, static_cast<uint16_t>(wanted));
  zk::link::AppendU32(&p, 0);
  return p;
}

// A raw connection with one CAN channel, LOOPBACK on; returns the channel number or 0.
uint16_t RawCanChannel(RawLink* link) {
  if (!link->Exchange('A', ConnectCan()) || link->reply().size() < 5) return 0;
  uint16_t channel = zk::link::GetU16(&link->reply()[2]);
  return link->Exchange('J', LoopbackOn(channel)) ? channel : 0;
}

void BM_RawCanEcho(benchmark::State& state) {
  auto sim = StartSim("127.0.8.202");
  RawLink link;
  uint16_t channel = sim && link.Connect("127.0.8.202") ? RawCanChannel(&link) : 0;
  if (channel == 0) return state.SkipWithError("cannot open a CAN channel on zksim");
  const Bytes write = WriteFrames(channel, 1);
  const Bytes read = ReadFrames(channel, 1);
  for (auto _ : state) {
    if (!link.Exchange('D', write) || !link.Exchange('C', read) ||
        zk::link::GetU16(&link.reply()[2]) != 1) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
}
BENCHMARK(BM_RawCanEcho)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RawRead187(benchmark::State& state) {
  auto sim = StartSim("127.0.8.203");
  RawLink link;
  uint16_t channel = sim && link.Connect("127.0.8.203") ? RawCanChannel(&link) : 0;
  if (channel == 0) return state.SkipWithError("cannot open a CAN channel on zksim");
  const Bytes write = WriteFrames(channel, kBatch);
  const Bytes read = ReadFrames(channel, kWanted);
  for (auto _ : state) {
    state.PauseTiming();
    bool written = link.Exchange('D', write);
    state.ResumeTiming();
    if (!written || !link.Exchange('C', read) || zk::link::GetU16(&link.reply()[2]) != kBatch) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBatch,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawRead187)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
