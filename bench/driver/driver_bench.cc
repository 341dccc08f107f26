// The cost of PassThruOpen + PassThruClose, against the physical limit on this machine: a raw
// TCP connect, the handshake 55 54 00 00 00 and its reply, the close notice 55 55 00 20 00 and
// its reply, and the close, to the same zksim on loopback. Debug logging is off.
//
// zksim keeps a thread per connection until it stops, so each benchmark runs a fixed number of
// iterations.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/driver/bench_sim.h"
#include "j2534/j2534.h"
#include "platform/net.h"
#include "sim/sim.h"

namespace {

constexpr int kIterations = 300;

void BM_DriverOpenClose(benchmark::State& state) {
  const std::string address = "127.0.4.200";
  std::filesystem::path settings = std::filesystem::temp_directory_path() /
                                   ("zk_driver_bench_" + std::to_string(getpid()) + ".json");
  std::ofstream(settings) << "{\"DeviceIp\": \"" << address << "\", \"Debug\": 0}\n";
  setenv("ZENTRIK_PASSTHRU_CONFIG", settings.c_str(), 1);
  auto sim = StartSim(address);
  if (!sim) return state.SkipWithError("cannot start zksim");
  for (auto _ : state) {
    uint32_t id = 0;
    if (PassThruOpen(nullptr, &id) != STATUS_NOERROR || PassThruClose(id) != STATUS_NOERROR) {
      state.SkipWithError("open or close failed");
      break;
    }
  }
  sim->Stop();
  std::filesystem::remove(settings);
}
BENCHMARK(BM_DriverOpenClose)
    ->Iterations(kIterations)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);

// Sends `frame` and reads the 7-byte status-only reply.
bool Exchange(zk::net::TcpStream* stream, const std::array<uint8_t, 5>& frame) {
  if (!stream->SendAll(frame, zk::net::DeadlineIn(500)).ok()) return false;
  std::array<uint8_t, 7> reply;
  size_t got = 0;
  while (got < reply.size()) {
    zk::net::RecvResult r =
        stream->Recv({reply.data() + got, reply.size() - got}, zk::net::DeadlineIn(500));
    if (r.state != zk::net::RecvState::kData) return false;
    got += r.count;
  }
  return true;
}

void BM_RawOpenClose(benchmark::State& state) {
  const std::string address = "127.0.4.201";
  auto sim = StartSim(address);
  if (!sim) return state.SkipWithError("cannot start zksim");
  constexpr std::array<uint8_t, 5> kHandshake = {0x55, 0x54, 0x00, 0x00, 0x00};
  constexpr std::array<uint8_t, 5> kCloseNotice = {0x55, 0x55, 0x00, 0x20, 0x00};
  for (auto _ : state) {
    std::unique_ptr<zk::net::TcpStream> stream;
    if (!zk::net::TcpStream::Connect(address, zk::sim::kDefaultPort, 3000, &stream).ok() ||
        !Exchange(stream.get(), kHandshake) || !Exchange(stream.get(), kCloseNotice)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
    stream->Close();
  }
  sim->Stop();
}
BENCHMARK(BM_RawOpenClose)->Iterations(kIterations)->Repetitions(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
