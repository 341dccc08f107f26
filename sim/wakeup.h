// A signal that wakes a connection waiting for something to arrive (received messages).
//
// Whoever makes a message arrive calls Notify; a waiter remembers `count()` before it looks at
// what has arrived and then waits for a change of the count, so a message that arrives between
// the look and the wait is not missed. Thread-safe.
#ifndef ZK_SIM_WAKEUP_H_
#define ZK_SIM_WAKEUP_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zk::sim {

class Wakeup {
 public:
  using Clock = std::chrono::steady_clock;

  void Notify() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      ++count_;
    }
    cv_.notify_all();
  }

  uint64_t count() const {
    std::lock_guard<std::mutex> hold(mu_);
    return count_;
  }

  // Waits until the count differs from `seen` or `until` has come. True when notified.
  bool WaitUntil(uint64_t seen, Clock::time_point until) {
    std::unique_lock<std::mutex> hold(mu_);
    return cv_.wait_until(hold, until, [&] { return count_ != seen; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;  // guarded by mu_
};

}  // namespace zk::sim

#endif  // ZK_SIM_WAKEUP_H_
