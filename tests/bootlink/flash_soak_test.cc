// A chaos soak of whole-image writes: TTcpCom over TCP (0xFF04) and over UDP (0xFF01), and the
// driver's BootWriteFlash (types 0xFF04 and 0xFF01, both on the device's TCP connection), each
// against a zksim boot loader of its own that meets random boot faults: dropped, duplicated,
// split, late, corrupted or cut replies, refusals of a block, replies for another command,
// address or device type, stray bytes, and the connection closed mid-write.
//
// Every write must end either in success with the flash equal to the image byte for byte and
// command 9 sent, or in a failure with no command 9 sent and the boot loader still running. The
// faults hit commands 1 and 2: a lost reply to command 9 may fail a write whose new firmware has
// already started, which the protocol allows.
//
// ZK_SOAK_SECONDS sets the length of the run (default 10, for CTest; scripts/fuzz runs it
// longer). The counts per outcome and the longest write are printed; with ZK_SOAK_STRICT=1 a
// write that outlasts the time-outs its faults may cost by more than 2 s fails the test (not
// under CTest: the machine is shared). Addresses 127.0.71.50 to 127.0.71.53.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bootlink/boot_packet.h"
#include "devicelink/frame.h"
#include "devicelink/tcp_com.h"
#include "driver/driver.h"
#include "driver/testing.h"
#include "sim/sim.h"

namespace zk {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

int SoakSeconds() {
  const char* text = std::getenv("ZK_SOAK_SECONDS");
  int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 10;
}

bool Strict() {
  const char* text = std::getenv("ZK_SOAK_STRICT");
  return text != nullptr && std::strcmp(text, "1") == 0;
}

enum class Client { kTcpCom, kDriver };

// One way of writing an image, against a simulated adapter of its own.
struct Road {
  const char* name;
  std::string address;
  uint16_t type;  // the adapter's hardware type and the boot device type written with
  Client client;
  uint32_t block_timeout_ms;  // how long a block's reply is awaited
};

// A random fault for the reply to command 1 or to one of the blocks.
sim::BootFault RandomFault(std::mt19937& rng, const Road& road) {
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  sim::BootFault f;
  f.command = pick(0, 15) == 0 ? boot::bootcmd::kBegin : boot::bootcmd::kWriteBlock;
  uint32_t block = pick(0, 447);
  if (f.command == boot::bootcmd::kWriteBlock) f.address = boot::kFlashBase + 1024 * block;
  // Faults that cost whole time-outs are the rarer ones.
  static const int kKinds[] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2,  2, 3,
                               3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  switch (kKinds[pick(0, std::size(kKinds) - 1)]) {
    case 0:
      f.duplicate = true;
      break;
    case 1:
      f.split = pick(1, 20);
      break;
    case 2:  // stray bytes ahead of the reply (over UDP a datagram of their own)
      for (uint32_t i = pick(1, 24); i > 0; --i)
        f.garbage.push_back(static_cast<uint8_t>(pick(0, 255)));
      break;
    case 3:  // a refusal, perhaps on every attempt (status 13 with the right address accepts a
             // block in the driver, which is tested on its own)
      f.status = pick(1, 18);
      if (*f.status >= 13) ++*f.status;
      f.times = static_cast<int>(pick(1, 3));
      break;
    case 4:
      f.bad_checksum = true;
      break;
    case 5:
      f.drop = true;
      break;
    case 6:  // sent later while the following requests are answered
      f.late_ms = pick(road.block_timeout_ms - 500, road.block_timeout_ms + 2000);
      break;
    case 7:  // the adapter busy past the time-out
      f.delay_ms = pick(road.block_timeout_ms + 100, road.block_timeout_ms + 1500);
      break;
    case 8:
      f.reply_address = boot::kFlashBase + 1024 * pick(0, 448);
      break;
    case 9:
      f.reply_command = pick(0, 1) ? boot::bootcmd::kReadSerial : boot::bootcmd::kBegin;
      break;
    case 10:
      f.reply_dev_type = road.type ^ 0x0005;
      break;
    case 11:
      f.cut = pick(1, 17);
      break;
    default:
      f.close = true;
      break;
  }
  return f;
}

Bytes RandomImage(std::mt19937& rng, uint32_t version) {
  Bytes image(boot::kImageSize);
  for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
  link::PutU32(image.data() + 0x100, version);
  return image;
}

// What a write ended in: "ok" or the failure's text.
struct Outcome {
  bool ok = false;
  std::string text;
};

Outcome WriteThroughTcpCom(const Road& road, const Bytes& image) {
  link::TTcpCom com;
  com.HostSet(road.address);
  com.BootUdpLocalSet(road.address);
  TErrorJ2534 st = com.BootOpen({}, road.type);
  if (st.ok()) st = com.BootWriteFlash(image, nullptr);
  (void)com.BootClose();
  if (st.ok()) return {true, "ok"};
  return {false, std::to_string(st.C) + " " + st.D};
}

Outcome WriteThroughDriver(const Road& road, const Bytes& image) {
  driver::testing::FakeStore store;
  store.strings["DeviceIp"] = road.address;
  driver::DriverOptions options;
  options.open_settings = [&store](std::unique_ptr<settings::Store>* out) {
    *out = std::make_unique<driver::testing::FakeStore>(store);
    return 0;
  };
  driver::Driver driver(options);
  uint32_t id = 0;
  if (uint32_t opened = driver.Open(nullptr, &id); opened != STATUS_NOERROR) {
    return {false, "PassThruOpen " + std::to_string(opened)};
  }
  (void)driver.StartBoot(id);
  uint32_t code = driver.BootWriteFlash(id, road.type, image.data(), nullptr);
  (void)driver.Close(id);
  if (code == STATUS_NOERROR) return {true, "ok"};
  return {false, std::to_string(static_cast<int32_t>(code))};
}

std::vector<uint16_t> Commands(const sim::Simulator& sim) {
  std::vector<uint16_t> out;
  for (const sim::BootRequest& r : sim.BootRequests()) out.push_back(r.command);
  return out;
}

class FlashSoak {
 public:
  // Writes images along `road` until `end`, each against a new adapter with 0 to 3 faults.
  void Run(const Road& road, Clock::time_point end, unsigned seed) {
    std::mt19937 rng(seed);
    for (uint32_t n = 1; Clock::now() < end; ++n) {
      sim::Options o;
      o.address = road.address;
      o.identity.hw_type = road.type;
      o.boot = road.client == Client::kTcpCom;  // the driver restarts it with StartBoot
      sim::Simulator sim(o);
      net::NetStatus started = sim.Start();
      ASSERT_TRUE(started.ok()) << road.name << ": " << started.text;
      std::vector<sim::BootFault> faults;
      for (uint32_t i = std::uniform_int_distribution<uint32_t>(0, 3)(rng); i > 0; --i) {
        faults.push_back(RandomFault(rng, road));
        sim.InjectBootFault(faults.back());
      }
      uint32_t version = 0x0D000000u + n;
      Bytes image = RandomImage(rng, version);
      auto start = Clock::now();
      Outcome outcome = road.client == Client::kTcpCom ? WriteThroughTcpCom(road, image)
                                                       : WriteThroughDriver(road, image);
      Note(road, outcome, Clock::now() - start, faults.size());
      Check(road, sim, outcome, image, version);
    }
  }

  void Print() const {
    std::lock_guard<std::mutex> hold(mu_);
    for (const auto& [road, counts] : outcomes_) {
      for (const auto& [text, count] : counts) {
        std::printf("flash soak: %-22s %-48s %d\n", road.c_str(), text.c_str(), count);
      }
    }
    std::printf("flash soak: longest write %lld ms, %lld ms over what its faults may cost\n",
                static_cast<long long>(Ms(longest_)), static_cast<long long>(Ms(overrun_)));
  }

  int writes() const {
    std::lock_guard<std::mutex> hold(mu_);
    int n = 0;
    for (const auto& road : outcomes_) {
      for (const auto& outcome : road.second) n += outcome.second;
    }
    return n;
  }
  Clock::duration overrun() const {
    std::lock_guard<std::mutex> hold(mu_);
    return overrun_;
  }

 private:
  static long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }

  // A write lasts its exchanges without faults (well under 5 s) and, for each fault, at most
  // three attempts of the longest wait, plus the latest reply.
  void Note(const Road& road, const Outcome& outcome, Clock::duration took, size_t faults) {
    auto bound = std::chrono::milliseconds(5000 + faults * (3 * road.block_timeout_ms + 5000));
    std::lock_guard<std::mutex> hold(mu_);
    ++outcomes_[road.name][outcome.text];
    longest_ = std::max(longest_, took);
    overrun_ = std::max(overrun_, took - bound);
  }

  static void Check(const Road& road, const sim::Simulator& sim, const Outcome& outcome,
                    const Bytes& image, uint32_t version) {
    if (outcome.ok) {
      // Command 9 may still be on its way when it was only sent.
      auto until = Clock::now() + std::chrono::seconds(5);
      while (sim.InBootLoader() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::vector<uint16_t> commands = Commands(sim);
      EXPECT_EQ(std::count(commands.begin(), commands.end(), 9), 1) << road.name;
      EXPECT_TRUE(sim.Flash() == image) << road.name << ": success with a wrong flash";
      EXPECT_EQ(sim.FirmwareVersion(), version) << road.name;
      return;
    }
    // A command 9 sent just before the failure would arrive by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint16_t> commands = Commands(sim);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 9), 0)
        << road.name << ": failure " << outcome.text << " after command 9";
    EXPECT_TRUE(sim.InBootLoader()) << road.name;
  }

  mutable std::mutex mu_;  // guards the fields below
  std::map<std::string, std::map<std::string, int>> outcomes_;
  Clock::duration longest_{};
  Clock::duration overrun_ = Clock::duration::min();
};

TEST(FlashSoakTest, WholeImagesAgainstRandomBootFaults) {
  const Road roads[] = {
      {"TTcpCom TCP 0xFF04", "127.0.71.50", 0xFF04, Client::kTcpCom, 4000},
      {"TTcpCom UDP 0xFF01", "127.0.71.51", 0xFF01, Client::kTcpCom, 10000},
      {"driver 0xFF04", "127.0.71.52", 0xFF04, Client::kDriver, 4000},
      {"driver 0xFF01", "127.0.71.53", 0xFF01, Client::kDriver, 4000},
  };
  FlashSoak soak;
  auto end = Clock::now() + std::chrono::seconds(SoakSeconds());
  std::vector<std::thread> threads;
  unsigned seed = 1;
  for (const Road& road : roads) {
    threads.emplace_back([&soak, &road, end, s = seed++] { soak.Run(road, end, s * 7919u); });
  }
  for (std::thread& t : threads) t.join();
  soak.Print();
  EXPECT_GE(soak.writes(), static_cast<int>(std::size(roads)));
  if (Strict()) {
    EXPECT_LE(soak.overrun(), std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace zk
