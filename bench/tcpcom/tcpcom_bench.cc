// The cost of one ReadVersion through TTcpCom, against the physical limit on this machine: the
// same request (55 49, counter, 00) and its 17-byte reply over a raw socket, to the same zksim
// on loopback in the same run. No logger is attached.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>

#include "devicelink/tcp_com.h"
#include "platform/net.h"
#include "sim/sim.h"

namespace {

constexpr const char* kAddress = "127.0.6.200";
constexpr size_t kReplySize = 17;  // header 4, status 2, data 10, trailing byte

void BM_TcpComReadVersion(benchmark::State& state) {
  zk::link::TTcpCom com;
  com.HostSet(kAddress);
  if (!com.OpenCom({}).ok()) return state.SkipWithError("OpenCom failed");
  uint32_t sw = 0, hw = 0, sn = 0;
  for (auto _ : state) {
    if (!com.ReadVersion(&sw, &hw, &sn).ok()) {
      state.SkipWithError("ReadVersion failed");
      break;
    }
    benchmark::DoNotOptimize(sn);
  }
  (void)com.CloseCom();
}
BENCHMARK(BM_TcpComReadVersion)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// Sends the ReadVersion request with `counter` and reads the whole reply.
bool RawReadVersion(zk::net::TcpStream* stream, uint8_t counter) {
  const std::array<uint8_t, 5> request = {0x55, 0x49, 0x00, static_cast<uint8_t>(counter << 5),
                                          0x00};
  if (!stream->SendAll(request, zk::net::DeadlineIn(1500)).ok()) return false;
  std::array<uint8_t, kReplySize> reply;
  size_t got = 0;
  while (got < reply.size()) {
    zk::net::RecvResult r =
        stream->Recv({reply.data() + got, reply.size() - got}, zk::net::DeadlineIn(1500));
    if (r.state != zk::net::RecvState::kData) return false;
    got += r.count;
  }
  return true;
}

void BM_RawReadVersion(benchmark::State& state) {
  std::unique_ptr<zk::net::TcpStream> stream;
  if (!zk::net::TcpStream::Connect(kAddress, zk::sim::kDefaultPort, 2000, &stream).ok()) {
    return state.SkipWithError("connect failed");
  }
  uint8_t counter = 0;
  for (auto _ : state) {
    if (!RawReadVersion(stream.get(), counter)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
    counter = counter >= 6 ? 0 : static_cast<uint8_t>(counter + 2);
  }
}
BENCHMARK(BM_RawReadVersion)->Repetitions(5)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  zk::sim::Options options;
  options.address = kAddress;
  zk::sim::Simulator sim(options);
  if (!sim.Start().ok()) {
    std::fprintf(stderr, "cannot start zksim on %s\n", kAddress);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sim.Stop();
  return 0;
}
