// zkctl flash end to end (its FlashImage, in process) against a zksim whose restart into the boot
// loader takes a given time, beside the physical limit in the same run: the same exchanges over
// raw sockets (handshake, version, restart; the identification, serial number, command 1, 448
// blocks and command 9; handshake and version of the new firmware), each reply read whole before
// the next request, plus a sleep of exactly the restart time. The argument is the restart time
// in ms. Both leave the adapter running its new firmware, ready for the next iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/driver/raw_link.h"
#include "bootlink/boot_packet.h"
#include "platform/net.h"
#include "sim/sim.h"
#include "tools/zkctl/firmware.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kZkctlAddress = "127.0.70.80";
constexpr const char* kRawAddress = "127.0.70.81";
constexpr uint16_t kType = 0xFF04;
constexpr int kIterations = 5;

Bytes Image() {
  Bytes image(zk::boot::kImageSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  return image;
}

std::unique_ptr<zk::sim::Simulator> StartSim(const char* address, uint32_t restart_ms) {
  zk::sim::Options o;
  o.address = address;
  o.identity.hw_type = kType;
  o.boot_options.restart_ms = restart_ms;
  auto sim = std::make_unique<zk::sim::Simulator>(o);
  if (!sim->Start().ok()) return nullptr;
  return sim;
}

void BM_ZkctlFlash(benchmark::State& state) {
  auto sim = StartSim(kZkctlAddress, static_cast<uint32_t>(state.range(0)));
  if (!sim) return state.SkipWithError("cannot start zksim");
  Bytes image = Image();
  for (auto _ : state) {
    zk::ctl::FlashResult result;
    std::string what;
    if (!zk::ctl::FlashImage({kZkctlAddress, kZkctlAddress}, image, 5000, nullptr, &result, &what)
             .ok()) {
      state.SkipWithError(("zkctl flash failed: " + what).c_str());
      break;
    }
  }
}

// The boot packets of one update after the restart, each answered before the next.
bool RawBootExchanges(const char* address, const std::vector<Bytes>& requests) {
  std::unique_ptr<zk::net::TcpStream> s;
  if (!zk::net::TcpStream::Connect(address, zk::sim::kDefaultPort, 2000, &s).ok()) return false;
  uint8_t reply[64];
  for (const Bytes& r : requests) {
    if (!s->SendAll(r, zk::net::DeadlineIn(2000)).ok()) return false;
    uint16_t command = zk::boot::DecodeHeader(r.data()).command;
    size_t want = command == zk::boot::bootcmd::kReadId || command == zk::boot::bootcmd::kReadSerial
                      ? 22
                      : 18;
    for (size_t got = 0; got < want;) {
      zk::net::RecvResult x = s->Recv({reply + got, want - got}, zk::net::DeadlineIn(2000));
      if (x.state != zk::net::RecvState::kData) return false;
      got += x.count;
    }
  }
  return true;
}

std::vector<Bytes> BootRequests() {
  namespace cmd = zk::boot::bootcmd;
  Bytes image = Image();
  std::vector<Bytes> out;
  auto add = [&](uint16_t command, uint32_t address, std::span<const uint8_t> data) {
    Bytes p;
    (void)zk::boot::EncodePacket({.dev_type = kType, .command = command, .address = address}, data,
                                 &p);
    out.push_back(std::move(p));
  };
  add(cmd::kReadId, 0, {});
  add(cmd::kReadSerial, 0, {});
  add(cmd::kBegin, 0, {});
  for (uint32_t offset = 0; offset < zk::boot::kImageSize; offset += zk::boot::kBlockSize) {
    add(cmd::kWriteBlock, zk::boot::kFlashBase + offset, {image.data() + offset, 1024});
  }
  add(cmd::kStartApp, 0, {});
  return out;
}

void BM_RawExchangesPlusRestart(benchmark::State& state) {
  auto restart = std::chrono::milliseconds(state.range(0));
  auto sim = StartSim(kRawAddress, static_cast<uint32_t>(state.range(0)));
  if (!sim) return state.SkipWithError("cannot start zksim");
  std::vector<Bytes> requests = BootRequests();
  for (auto _ : state) {
    {
      RawLink firmware;
      if (!firmware.Connect(kRawAddress) || !firmware.Exchange(zk::link::cmd::kReadVersion, {}) ||
          !firmware.Exchange(zk::link::cmd::kStartBoot, {})) {
        state.SkipWithError("raw restart failed");
        break;
      }
    }
    std::this_thread::sleep_for(restart);
    RawLink started;
    if (!RawBootExchanges(kRawAddress, requests) || !started.Connect(kRawAddress) ||
        !started.Exchange(zk::link::cmd::kReadVersion, {})) {
      state.SkipWithError("raw update failed");
      break;
    }
  }
}

#define ZK_FLASH_BENCHMARK(fn)  \
  BENCHMARK(fn)                 \
      ->Arg(500)                \
      ->Arg(2000)               \
      ->Iterations(kIterations) \
      ->Repetitions(2)          \
      ->Unit(benchmark::kMillisecond)
ZK_FLASH_BENCHMARK(BM_ZkctlFlash);
ZK_FLASH_BENCHMARK(BM_RawExchangesPlusRestart);

}  // namespace

BENCHMARK_MAIN();
