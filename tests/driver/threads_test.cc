// Several threads on one device: exchanges never interleave, and a close waits for the exchange
// in progress and stops the calls that follow.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace zk::driver::testing
