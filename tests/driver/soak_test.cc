// A long run of mixed calls from three threads through the driver against a zksim that injects
// random faults into its replies: late, dropped, split, garbled, wrong-counter, duplicated,
// hostile, reset and stalled. No reply may ever be given to the wrong call, no buffer may be
// overrun, and every call must end.
//
// Every call's reply tells which call it belongs to: ReadVersion gives zksim's identity,
// READ_VBATT its battery voltage, and a write to a channel that was never opened is refused by
// the adapter with ERR_INVALID_CHANNEL_ID. A reply taken by the wrong call shows as a wrong text,
// a wrong voltage, a write that succeeds or a malformed reply (7).
//
// ZK_SOAK_SECONDS sets the length of the run (default 3, for CTest; scripts/fuzz runs it
// longer). How far a call outlasted its time-out is reported; with ZK_SOAK_STRICT=1 a call that
// outlasts it by more than 2 s fails the test (not under CTest: the machine is shared).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/testing.h"
#include "j2534/j2534.h"
#include "tests/driver/sim_fixture.h"

namespace zk::driver::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAddress[] = "127.0.7.40";
constexpr char kFirmwareText[] = "FW:66051;HW:0000FF04;SN:100001";
constexpr uint32_t kBatteryMv = 12600;
constexpr int kThreads = 3;
// The longest a call may wait: its reply time-out, and the exchanges of the other threads that
// asked for the device before it.
constexpr auto kLongestCall = std::chrono::milliseconds(kExchangeTimeoutMs * kThreads);
constexpr auto kAllowedOverrun = std::chrono::seconds(2);

int SoakSeconds() {
  const char* text = std::getenv("ZK_SOAK_SECONDS");
  int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 3;
}

bool Strict() {
  const char* text = std::getenv("ZK_SOAK_STRICT");
  return text != nullptr && std::strcmp(text, "1") == 0;
}

// A random fault for the reply of the next 'I', 'J' or 'D' request (never the handshake or the
// close notice, so that reopening works).
sim::ReplyFault RandomFault(std::mt19937& rng) {
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  static const uint8_t kLetters[] = {'I', 'J', 'D'};
  sim::ReplyFault f;
  f.letter = kLetters[pick(0, 2)];
  // Faults that cost whole time-outs (late, dropped, reset, stalled) are the rarer ones.
  static const int kKinds[] = {0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 6, 7, 8};
  switch (kKinds[pick(0, std::size(kKinds) - 1)]) {
    case 0:  // late: after the call has given up
      f.delay_ms = pick(kExchangeTimeoutMs + 50, kExchangeTimeoutMs * 2);
      break;
    case 1:
      f.drop = true;
      break;
    case 2:
      f.split = pick(1, 4);
      break;
    case 3:  // garbled bytes before the reply, start bytes among them
      for (uint32_t i = pick(1, 24); i > 0; --i) {
        f.garbage.push_back(pick(0, 3) == 0 ? 0x55 : static_cast<uint8_t>(pick(0, 255)));
      }
      break;
    case 4:
      // The request's own counter, or the one before it (a reply from the past). Never the
      // counter plus two: that is the reply the next request expects, and when it arrives after
      // the next request has gone out (behind a late reply), it is byte for byte that request's
      // reply, which no client of the protocol can tell apart.
      f.counter_offset = pick(0, 1) ? 0 : 7;
      break;
    case 5:
      f.duplicate = true;
      break;
    case 6:  // hostile: headers of other counters, the longest length, a letter with bit 7
      f.garbage = {0x55, 0xC9, 0xFF, 0x1F, 0x55, 0x49, 0xFF, 0xFF, 0x00, 0x00};
      f.split = pick(0, 1) ? 3 : 0;
      break;
    case 7:
      f.close = true;
      break;
    default:  // stalled for several time-outs, then everything is answered in order
      f.delay_ms = pick(kExchangeTimeoutMs * 3, kExchangeTimeoutMs * 8);
      break;
  }
  return f;
}

class Soak {
 public:
  explicit Soak(sim::Simulator* sim) : sim_(sim), driver_(Options()) {}

  bool Open() {
    std::lock_guard<std::mutex> hold(reopen_mu_);
    uint32_t id = 0;
    if (driver_.Open(nullptr, &id) != STATUS_NOERROR) return false;
    id_ = id;
    return true;
  }

  // Closes and opens the device again, unless another thread already has since generation
  // `seen`.
  void Reopen(int seen) {
    std::lock_guard<std::mutex> hold(reopen_mu_);
    if (generation_ != seen) return;
    (void)driver_.Close(id_);
    uint32_t id = 0;
    for (int i = 0; i < 20 && driver_.Open(nullptr, &id) != STATUS_NOERROR; ++i) {
    }
    id_ = id;
    ++generation_;
    ++reopened_;
  }

  void Run(int thread, Clock::time_point end) {
    std::mt19937 rng(static_cast<unsigned>(thread) * 7919u + 1);
    while (Clock::now() < end) {
      // About one call in six meets a fault (the fault hits whichever request comes next).
      if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) sim_->InjectFault(RandomFault(rng));
      int generation = generation_;
      uint32_t id = id_;
      auto start = Clock::now();
      uint32_t status = OneCall(std::uniform_int_distribution<int>(0, 2)(rng), id);
      auto took = Clock::now() - start;
      Note(took);
      ++calls_;
      if (status == ERR_DEVICE_NOT_CONNECTED) Reopen(generation);
    }
  }

  int wrong() const { return wrong_; }
  int calls() const { return calls_; }
  int reopened() const { return reopened_; }
  Clock::duration longest() const {
    std::lock_guard<std::mutex> hold(mu_);
    return longest_;
  }
  Driver& driver() { return driver_; }

 private:
  DriverOptions Options() {
    store_.strings["DeviceIp"] = kAddress;
    DriverOptions options;
    options.open_settings = [this](std::unique_ptr<settings::Store>* out) {
      *out = std::make_unique<FakeStore>(store_);
      return 0;
    };
    return options;
  }

  // Statuses any call may end with besides its success: time-out, not connected (also while
  // another thread reopens), an invalid handle of a closed slot, a socket error.
  static bool Tolerated(uint32_t status) {
    return status == ERR_TIMEOUT || status == ERR_DEVICE_NOT_CONNECTED ||
           status == ERR_INVALID_CHANNEL_ID || status == ERR_INVALID_DEVICE_ID || status >= 10000;
  }

  uint32_t OneCall(int kind, uint32_t id) {
    switch (kind) {
      case 0: {
        char firmware[80] = {}, dll[80] = {}, api[80] = {};
        uint32_t status = driver_.ReadVersion(id, firmware, dll, api);
        Check(status == STATUS_NOERROR ? std::strcmp(firmware, kFirmwareText) == 0
                                       : Tolerated(status),
              "ReadVersion", status);
        return status;
      }
      case 1: {
        uint32_t mv[2] = {0, 0xA5A5A5A5};  // the second word must stay untouched
        uint32_t status = driver_.Ioctl(id << 16, READ_VBATT, nullptr, mv);
        Check((status == STATUS_NOERROR ? mv[0] == kBatteryMv : Tolerated(status)) &&
                  mv[1] == 0xA5A5A5A5,
              "READ_VBATT", status);
        return status;
      }
      default: {
        PASSTHRU_MSG msgs[2] = {Msg(CAN, 0, {0, 0, 1, 0x23, 0x01}), Msg(CAN, 0, {0xEE})};
        uint32_t n = 1;
        // Channel 9 was never opened: the adapter refuses the write.
        uint32_t status = driver_.WriteMsgs(id << 16 | 9, msgs, &n, 0);
        // The count is 0 after the adapter's refusal; a refused handle leaves it alone.
        Check(status != STATUS_NOERROR && (status == ERR_INVALID_CHANNEL_ID || Tolerated(status)) &&
                  (n == 0 || status == ERR_DEVICE_NOT_CONNECTED) && msgs[1].DataSize == 1 &&
                  msgs[1].Data[0] == 0xEE,
              "WriteMsgs", status);
        return status;
      }
    }
  }

  void Check(bool ok, const char* call, uint32_t status) {
    if (ok) return;
    ++wrong_;
    ADD_FAILURE() << call << " got a reply that is not its own, status " << status;
  }

  void Note(Clock::duration took) {
    std::lock_guard<std::mutex> hold(mu_);
    if (took > longest_) longest_ = took;
  }

  sim::Simulator* sim_;
  FakeStore store_;
  Driver driver_;
  std::mutex reopen_mu_;
  std::atomic<uint32_t> id_{0};
  std::atomic<int> generation_{0};  // counts reopenings; written under reopen_mu_
  std::atomic<int> wrong_{0};
  std::atomic<int> calls_{0};
  std::atomic<int> reopened_{0};
  mutable std::mutex mu_;
  Clock::duration longest_{};  // guarded by mu_
};

TEST(DriverSoakTest, MixedCallsFromThreeThreadsAgainstRandomFaults) {
  auto sim = StartSim(kAddress);
  Soak soak(sim.get());
  ASSERT_TRUE(soak.Open());
  auto end = Clock::now() + std::chrono::seconds(SoakSeconds());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { soak.Run(t, end); });
  for (std::thread& t : threads) t.join();
  sim->ClearFaults();

  EXPECT_EQ(soak.wrong(), 0);
  EXPECT_GT(soak.calls(), 0);
  auto overrun = soak.longest() - kLongestCall;
  std::printf("soak: %d calls, %d reopenings, longest call %lld ms (%lld ms over its time-out)\n",
              soak.calls(), soak.reopened(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(soak.longest()).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(overrun).count()));
  if (Strict()) {
    EXPECT_LE(overrun, kAllowedOverrun);
  }
}

}  // namespace
}  // namespace zk::driver::testing
