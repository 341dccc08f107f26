// Several threads on one device: exchanges never interleave, and a close waits for the exchange
// in progress and stops the calls that follow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "driver/driver.h"
#include "driver/testing.h"
#include "j2534/j2534.h"
#include "tests/driver/sim_fixture.h"

namespace zk::driver::testing {
namespace {

constexpr int kThreads = 4;

TEST(DriverThreadsTest, ExchangesOfOneDeviceNeverInterleave) {
  auto sim = StartSim("127.0.4.1");
  Trace trace;
  PtDevice device(&trace);
  ASSERT_EQ(device.Open(Transport::kLan, "127.0.4.1", 0), STATUS_NOERROR);
  constexpr int kEach = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        uint8_t reply[12] = {};
        PtDevice::Session session = device.Begin();
        if (session.Exchange('I', {}, reply, 5000) != STATUS_NOERROR || reply[2] != 0x04 ||
            reply[3] != 0xFF) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<sim::Request> requests = sim->Requests();
  ASSERT_EQ(requests.size(), 1u + kThreads * kEach);
  for (size_t i = 0; i < requests.size(); ++i) {
    ASSERT_EQ(requests[i].counter, i % 7) << i;  // one request at a time, in counter order
  }
}

TEST(DriverThreadsTest, CloseRacesWithCallsOnTheSameDevice) {
  auto sim = StartSim("127.0.4.2");
  FakeStore store;
  store.strings["DeviceIp"] = "127.0.4.2";
  DriverOptions options;
  options.open_settings = [&store](std::unique_ptr<settings::Store>* out) {
    *out = std::make_unique<FakeStore>(store);
    return 0;
  };
  Driver driver(options);
  uint32_t id = 0;
  ASSERT_EQ(driver.Open(nullptr, &id), STATUS_NOERROR);

  std::atomic<int> unexpected{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        std::shared_ptr<PtDevice> device;
        uint32_t status = driver.Check(Export::kReadVersion, id, &device);
        if (status == ERR_DEVICE_NOT_CONNECTED) break;  // the slot is free: closed
        if (status == STATUS_NOERROR) {
          uint8_t reply[12];
          status = device->Begin().Exchange('I', {}, reply, 5000);
        }
        if (status == ERR_DEVICE_NOT_CONNECTED) {
          ++refused;  // looked up before the close, ran after it
        } else if (status != STATUS_NOERROR) {
          ++unexpected;
        }
      }
    });
  }
  ASSERT_TRUE(sim->WaitForRequests(100, 10000));
  EXPECT_EQ(driver.Close(id), STATUS_NOERROR);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Nothing reached the adapter after the close notice.
  std::vector<sim::Request> requests = sim->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().letter, 'U');
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const sim::Request& r) { return r.letter == 'U'; }),
            1);
}

// A UDS-style client: one thread writes requests to the engine ECU, one request outstanding at
// a time, while another reads with short time-outs. Every answer must match the request it
// answers, through the same device from both threads. A fixed number of requests, each given a
// generous time to be answered, so the test does not depend on the machine's speed.
constexpr int kUdsRequests = 24;
constexpr auto kAnswerDeadline = std::chrono::seconds(30);

class UdsClient {
 public:
  UdsClient(Driver* driver, uint32_t channel) : driver_(driver), channel_(channel) {}

  // Writes `count` requests, each waiting until the reader has matched its answer.
  void Write(int count) {
    static const std::vector<std::vector<uint8_t>> kRequests = {
        {0x01, 0x0C}, {0x01, 0x0D}, {0x09, 0x02}, {0x01, 0x00}};
    for (int i = 0; i < count && failures_ == 0; ++i) {
      const std::vector<uint8_t>& request = kRequests[static_cast<size_t>(i) % kRequests.size()];
      {
        std::lock_guard<std::mutex> lock(mu_);
        expected_.push_back({static_cast<uint8_t>(request[0] + 0x40), request[1]});
      }
      PASSTHRU_MSG msg = Iso(request);
      uint32_t n = 1;
      if (driver_->WriteMsgs(channel_, &msg, &n, 100) != STATUS_NOERROR || n != 1) ++failures_;
      std::unique_lock<std::mutex> lock(mu_);
      if (!answered_.wait_for(lock, kAnswerDeadline, [&] { return expected_.empty(); })) {
        ++failures_;  // never answered
      }
      ++written_;
    }
    done_ = true;
  }

  // Reads until the writer is done, matching each answer with the oldest open request.
  void Read() {
    while (!done_) {
      PASSTHRU_MSG msg{};
      uint32_t n = 1;
      uint32_t status = driver_->ReadMsgs(channel_, &msg, &n, 5);
      if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY) {
        ++failures_;
      }
      if (n == 0 || msg.RxStatus & (TX_DONE | START_OF_MESSAGE)) continue;
      std::lock_guard<std::mutex> lock(mu_);
      if (expected_.empty() || msg.DataSize < 6 || msg.Data[4] != expected_.front()[0] ||
          msg.Data[5] != expected_.front()[1]) {
        ++failures_;
        continue;
      }
      expected_.pop_front();
      ++matched_;
      answered_.notify_all();
    }
  }

  int failures() const { return failures_; }
  int written() const { return written_; }
  int matched() const { return matched_; }

 private:
  static PASSTHRU_MSG Iso(const std::vector<uint8_t>& request) {
    PASSTHRU_MSG m{};
    m.ProtocolID = ISO15765;
    m.TxFlags = ISO15765_FRAME_PAD;
    const uint8_t id[] = {0, 0, 0x07, 0xE0};
    std::copy(std::begin(id), std::end(id), m.Data);
    std::copy(request.begin(), request.end(), m.Data + 4);
    m.DataSize = static_cast<uint32_t>(4 + request.size());
    return m;
  }

  Driver* driver_;
  uint32_t channel_;
  std::mutex mu_;
  std::condition_variable answered_;
  std::deque<std::vector<uint8_t>> expected_;  // guarded by mu_: service and PID awaited
  std::atomic<bool> done_{false};
  std::atomic<int> failures_{0};
  std::atomic<int> written_{0};
  std::atomic<int> matched_{0};
};

TEST(DriverThreadsTest, UdsClientReadsWhileAnotherThreadWrites) {
  auto sim = StartSim("127.0.7.20");
  FakeStore store;
  store.strings["DeviceIp"] = "127.0.7.20";
  DriverOptions options;
  options.open_settings = [&store](std::unique_ptr<settings::Store>* out) {
    *out = std::make_unique<FakeStore>(store);
    return 0;
  };
  Driver driver(options);
  driver.trace().Redirect(std::make_shared<StringSink>());  // entries are composed too
  uint32_t id = 0;
  ASSERT_EQ(driver.Open(nullptr, &id), STATUS_NOERROR);
  uint32_t channel = 0;
  ASSERT_EQ(driver.Connect(id, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
  PASSTHRU_MSG mask{}, pattern{}, flow{};
  for (PASSTHRU_MSG* m : {&mask, &pattern, &flow}) {
    m->ProtocolID = ISO15765;
    m->TxFlags = ISO15765_FRAME_PAD;
    m->DataSize = 4;
  }
  std::fill_n(mask.Data, 4, 0xFF);
  pattern.Data[2] = 0x07;
  pattern.Data[3] = 0xE8;
  flow.Data[2] = 0x07;
  flow.Data[3] = 0xE0;
  uint32_t filter = 0;
  ASSERT_EQ(driver.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
            STATUS_NOERROR);

  UdsClient client(&driver, channel);
  std::thread reader([&] { client.Read(); });
  client.Write(kUdsRequests);
  reader.join();
  EXPECT_EQ(client.failures(), 0);
  EXPECT_EQ(client.written(), kUdsRequests);
  EXPECT_EQ(client.matched(), kUdsRequests);
  EXPECT_EQ(driver.Close(id), STATUS_NOERROR);
}

}  // namespace
}  // namespace zk::driver::testing
