// A first-come first-served mutex: threads get it in the order in which they asked for it.
//
// A plain mutex lets the thread that has just released it take it again at once, so a thread
// calling in a tight loop can keep another waiting for many turns. Here every `lock` draws a
// ticket and waits until its number is served, so a waiter never waits for more than the holders
// that asked before it.
//
// Meets the Lockable requirements of std::unique_lock and std::lock_guard (lock, unlock,
// try_lock). Not recursive. Thread-safe.
#ifndef ZK_DRIVER_FAIR_MUTEX_H_
#define ZK_DRIVER_FAIR_MUTEX_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zk::driver {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock() {
    std::unique_lock<std::mutex> hold(mu_);
    uint64_t ticket = next_++;
    turn_.wait(hold, [&] { return serving_ == ticket; });
  }

  // Takes the mutex only when it is free and nobody waits for it.
  bool try_lock() {
    std::lock_guard<std::mutex> hold(mu_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      ++serving_;
    }
    turn_.notify_all();  // every waiter looks whether its ticket is served
  }

  // Threads holding or waiting for the mutex (for tests).
  uint64_t queued() const {
    std::lock_guard<std::mutex> hold(mu_);
    return next_ - serving_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // guarded by mu_: the ticket the next `lock` draws
  uint64_t serving_ = 0;  // guarded by mu_: the ticket that holds the mutex (== next_: free)
};

}  // namespace zk::driver

#endif  // ZK_DRIVER_FAIR_MUTEX_H_
