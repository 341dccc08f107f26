// Writing a whole 0x70000-byte image into zksim's boot loader, against the physical limit on
// this machine: the same packets (command 1, 448 blocks of 1024 bytes, command 9; the driver
// also asks for the identification first) sent one by one over a raw socket to the same zksim
// in the same run, each reply read whole before the next request. The simulator goes back into
// its boot loader before every iteration, outside the timing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bootlink/boot_packet.h"
#include "devicelink/tcp_com.h"
#include "j2534/j2534.h"
#include "platform/net.h"
#include "sim/sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kTcpAddress = "127.0.15.1";     // TTcpCom over TCP, type 0xFF04
constexpr const char* kUdpAddress = "127.0.15.2";     // TTcpCom over UDP, type 0xFF01
constexpr const char* kDriverAddress = "127.0.15.3";  // the driver, type 0xFF04
constexpr int kIterations = 20;

Bytes Image() {
  Bytes image(zk::boot::kImageSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  return image;
}

// The requests of one image write, as the client sends them.
std::vector<Bytes> Requests(uint16_t type, bool with_identification) {
  namespace cmd = zk::boot::bootcmd;
  Bytes image = Image();
  std::vector<Bytes> out;
  auto add = [&](uint16_t command, uint32_t address, std::span<const uint8_t> data) {
    Bytes p;
    (void)zk::boot::EncodePacket({.dev_type = type, .command = command, .address = address}, data,
                                 &p);
    out.push_back(std::move(p));
  };
  if (with_identification) add(cmd::kReadId, 0, {});
  add(cmd::kBegin, 0, {});
  for (uint32_t offset = 0; offset < zk::boot::kImageSize; offset += zk::boot::kBlockSize) {
    add(cmd::kWriteBlock, zk::boot::kFlashBase + offset, {image.data() + offset, 1024});
  }
  add(cmd::kStartApp, 0, {});
  return out;
}

// The reply to each request is 18 bytes, 22 for the identification.
size_t ReplySize(const Bytes& request) {
  return zk::boot::DecodeHeader(request.data()).command == zk::boot::bootcmd::kReadId ? 22 : 18;
}

std::unique_ptr<zk::sim::Simulator> StartSim(const char* address, uint16_t hw) {
  zk::sim::Options o;
  o.address = address;
  o.identity.hw_type = hw;
  o.boot = true;
  auto sim = std::make_unique<zk::sim::Simulator>(o);
  if (!sim->Start().ok()) return nullptr;
  return sim;
}

void Rearm(benchmark::State& state, zk::sim::Simulator& sim) {
  state.PauseTiming();
  sim.EnterBootLoader();
  state.ResumeTiming();
}

void TcpComWrite(benchmark::State& state, const char* address, uint16_t type) {
  auto sim = StartSim(address, type);
  if (!sim) return state.SkipWithError("cannot start zksim");
  zk::link::TTcpCom com;
  com.HostSet(address);
  com.BootUdpLocalSet(address);
  if (!com.BootOpen({}, type).ok()) return state.SkipWithError("BootOpen failed");
  Bytes image = Image();
  for (auto _ : state) {
    Rearm(state, *sim);
    if (!com.BootWriteFlash(image, nullptr).ok()) {
      state.SkipWithError("BootWriteFlash failed");
      break;
    }
  }
  (void)com.BootClose();
}

void BM_TcpComImageTcp(benchmark::State& state) { TcpComWrite(state, kTcpAddress, 0xFF04); }
void BM_TcpComImageUdp(benchmark::State& state) { TcpComWrite(state, kUdpAddress, 0xFF01); }

bool RawTcp(zk::net::TcpStream* s, const std::vector<Bytes>& requests) {
  uint8_t reply[64];
  for (const Bytes& r : requests) {
    if (!s->SendAll(r, zk::net::DeadlineIn(2000)).ok()) return false;
    size_t want = ReplySize(r);
    for (size_t got = 0; got < want;) {
      zk::net::RecvResult x = s->Recv({reply + got, want - got}, zk::net::DeadlineIn(2000));
      if (x.state != zk::net::RecvState::kData) return false;
      got += x.count;
    }
  }
  return true;
}

void RawTcpWrite(benchmark::State& state, const char* address, bool with_identification) {
  auto sim = StartSim(address, 0xFF04);
  if (!sim) return state.SkipWithError("cannot start zksim");
  std::unique_ptr<zk::net::TcpStream> s;
  if (!zk::net::TcpStream::Connect(address, 53983, 2000, &s).ok()) {
    return state.SkipWithError("connect failed");
  }
  std::vector<Bytes> requests = Requests(0xFF04, with_identification);
  for (auto _ : state) {
    Rearm(state, *sim);
    if (!RawTcp(s.get(), requests)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
}

void BM_RawImageTcp(benchmark::State& state) { RawTcpWrite(state, kTcpAddress, false); }

void BM_RawImageUdp(benchmark::State& state) {
  auto sim = StartSim(kUdpAddress, 0xFF01);
  if (!sim) return state.SkipWithError("cannot start zksim");
  std::unique_ptr<zk::net::UdpSocket> s;
  if (!zk::net::UdpSocket::Open(kUdpAddress, 50003, kUdpAddress, 50002, &s).ok()) {
    return state.SkipWithError("UDP socket failed");
  }
  std::vector<Bytes> requests = Requests(0xFF01, false);
  uint8_t reply[zk::boot::kDatagramBufferSize];
  for (auto _ : state) {
    Rearm(state, *sim);
    for (const Bytes& r : requests) {
      if (!s->Send(r).ok() ||
          s->Recv(reply, zk::net::DeadlineIn(2000)).state != zk::net::RecvState::kData) {
        state.SkipWithError("raw exchange failed");
        return;
      }
    }
  }
}

void BM_DriverImage(benchmark::State& state) {
  std::filesystem::path settings = std::filesystem::temp_directory_path() /
                                   ("zk_boot_bench_" + std::to_string(getpid()) + ".json");
  std::ofstream(settings) << "{\"DeviceIp\": \"" << kDriverAddress << "\", \"Debug\": 0}\n";
  setenv("ZENTRIK_PASSTHRU_CONFIG", settings.c_str(), 1);
  zk::sim::Options o;
  o.address = kDriverAddress;
  zk::sim::Simulator sim(o);  // the handshake needs the framed protocol
  if (!sim.Start().ok()) return state.SkipWithError("cannot start zksim");
  uint32_t id = 0;
  if (PassThruOpen(nullptr, &id) != STATUS_NOERROR) return state.SkipWithError("open failed");
  Bytes image = Image();
  for (auto _ : state) {
    Rearm(state, sim);
    if (BootWriteFlash(id, 0xFF04, image.data(), nullptr) != STATUS_NOERROR) {
      state.SkipWithError("BootWriteFlash failed");
      break;
    }
  }
  (void)PassThruClose(id);
  std::filesystem::remove(settings);
}

void BM_RawImageTcpWithIdentification(benchmark::State& state) {
  RawTcpWrite(state, kDriverAddress, true);
}

#define ZK_IMAGE_BENCHMARK(fn) \
  BENCHMARK(fn)->Iterations(kIterations)->Repetitions(3)->Unit(benchmark::kMillisecond)
ZK_IMAGE_BENCHMARK(BM_TcpComImageTcp);
ZK_IMAGE_BENCHMARK(BM_RawImageTcp);
ZK_IMAGE_BENCHMARK(BM_TcpComImageUdp);
ZK_IMAGE_BENCHMARK(BM_RawImageUdp);
ZK_IMAGE_BENCHMARK(BM_DriverImage);
ZK_IMAGE_BENCHMARK(BM_RawImageTcpWithIdentification);

}  // namespace

BENCHMARK_MAIN();
