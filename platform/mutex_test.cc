#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <vector>

namespace zk::sync {
namespace {

// Waits (without a time limit of its own; CTest bounds the test) until `n` threads hold or wait.
void AwaitQueued(const FairMutex& mu, uint64_t n) {
  while (mu.queued() != n) std::this_thread::yield();
}

TEST(FairMutex, ServesWaitersInTheOrderTheyAsked) {
  constexpr int kWaiters = 5;
  FairMutex mu;
  std::vector<int> order;  // guarded by mu
  mu.lock();
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      std::lock_guard<FairMutex> hold(mu);
      order.push_back(i);
    });
    AwaitQueued(mu, static_cast<uint64_t>(i) + 2);  // thread i waits before i + 1 starts
  }
  mu.unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mu.queued(), 0u);
}

TEST(FairMutex, ReleasingThreadQueuesBehindAWaiter) {
  // The pattern of a reader looping on the device: it releases and asks again at once. A writer
  // that was waiting goes first.
  FairMutex mu;
  std::vector<char> order;  // guarded by mu
  mu.lock();                // the reader's first turn
  std::thread writer([&] {
    std::lock_guard<FairMutex> hold(mu);
    order.push_back('w');
  });
  AwaitQueued(mu, 2);
  mu.unlock();
  mu.lock();  // the reader asks again at once
  order.push_back('r');
  mu.unlock();
  writer.join();
  EXPECT_EQ(order, (std::vector<char>{'w', 'r'}));
}

// try_lock and unlock without a scope, which the lock analysis does not follow.
bool TryLock(FairMutex& mu) NO_THREAD_SAFETY_ANALYSIS { return mu.try_lock(); }
void Unlock(FairMutex& mu) NO_THREAD_SAFETY_ANALYSIS { mu.unlock(); }

TEST(FairMutex, TryLock) {
  FairMutex mu;
  EXPECT_TRUE(TryLock(mu));
  EXPECT_FALSE(TryLock(mu));
  Unlock(mu);
  EXPECT_TRUE(TryLock(mu));
  Unlock(mu);
  EXPECT_EQ(mu.queued(), 0u);
}

TEST(Mutex, WaitReleasesTheMutexUntilTheConditionHolds) {
  Mutex mu;
  std::condition_variable cv;
  bool ready = false;  // guarded by mu
  std::thread setter([&] {
    LockGuard hold(mu);
    ready = true;
    cv.notify_all();
  });
  {
    LockGuard hold(mu);
    mu.Wait(cv, [&] { return ready; });
    EXPECT_TRUE(ready);
    // A deadline already past returns the condition's value at once.
    EXPECT_TRUE(mu.WaitUntil(cv, std::chrono::steady_clock::now(), [&] { return ready; }));
  }
  setter.join();
}

}  // namespace
}  // namespace zk::sync
