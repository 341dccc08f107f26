// The project's locks, annotated for clang's thread-safety analysis (thread_annotations.h):
//
//  - `Mutex`, a plain mutex (std::mutex inside), with waits on a condition variable;
//  - `FairMutex`, first-come first-served: threads get it in the order in which they asked;
//  - `LockGuard`, which holds either for a scope.
//
// A plain mutex lets the thread that has just released it take it again at once, so a thread
// calling in a tight loop can keep another waiting for many turns. `FairMutex` makes every
// `lock` draw a ticket and wait until its number is served, so a waiter never waits for more
// than the holders that asked before it. Use it where one thread loops on a resource that others
// need too (a device connection).
//
// Both meet the Lockable requirements (lock, unlock, try_lock), so std::unique_lock works with
// them where a lock must be handed on. Not recursive. Thread-safe.
#ifndef ZK_PLATFORM_MUTEX_H_
#define ZK_PLATFORM_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/thread_annotations.h"

namespace zk::sync {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that the caller holds the mutex; checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  // Waits on `cv` once (a notification or a spurious wake-up), releasing the mutex meanwhile.
  void Wait(std::condition_variable& cv) REQUIRES(this) {
    std::unique_lock<std::mutex> hold(mu_, std::adopt_lock);
    cv.wait(hold);
    hold.release();
  }

  // Waits on `cv` until `done()` is true, releasing the mutex while it waits. The caller holds
  // the mutex; `done` runs with it held.
  template <typename Pred>
  void Wait(std::condition_variable& cv, Pred done) REQUIRES(this) {
    std::unique_lock<std::mutex> hold(mu_, std::adopt_lock);
    cv.wait(hold, done);
    hold.release();
  }
  // The same with a deadline; returns `done()` at the end.
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(std::condition_variable& cv, std::chrono::time_point<Clock, Duration> deadline,
                 Pred done) REQUIRES(this) {
    std::unique_lock<std::mutex> hold(mu_, std::adopt_lock);
    bool result = cv.wait_until(hold, deadline, done);
    hold.release();
    return result;
  }
  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(std::condition_variable& cv, std::chrono::duration<Rep, Period> wait, Pred done)
      REQUIRES(this) {
    return WaitUntil(cv, std::chrono::steady_clock::now() + wait, done);
  }

 private:
  std::mutex mu_;
};

class CAPABILITY("mutex") FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock() ACQUIRE() {
    std::unique_lock<std::mutex> hold(mu_);
    uint64_t ticket = next_++;
    turn_.wait(hold, [&] { return serving_ == ticket; });
  }

  // Takes the mutex only when it is free and nobody waits for it.
  bool try_lock() TRY_ACQUIRE(true) {
    std::lock_guard<std::mutex> hold(mu_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }

  void unlock() RELEASE() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      ++serving_;
    }
    turn_.notify_all();  // every waiter looks whether its ticket is served
  }

  // Tells the analysis that the caller holds the mutex (through a guard the analysis cannot
  // follow, such as a session object); checks nothing at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

  // Threads holding or waiting for the mutex (for tests).
  uint64_t queued() const {
    std::lock_guard<std::mutex> hold(mu_);
    return next_ - serving_;
  }

 private:
  // The inner std::mutex only orders the ticket counters; it is held for a few instructions.
  mutable std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // guarded by mu_: the ticket the next `lock` draws
  uint64_t serving_ = 0;  // guarded by mu_: the ticket that holds the mutex (== next_: free)
};

// Holds `mu` from construction to the end of the scope.
template <typename M>
class SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~LockGuard() RELEASE() { mu_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  M& mu_;
};

}  // namespace zk::sync

#endif  // ZK_PLATFORM_MUTEX_H_
