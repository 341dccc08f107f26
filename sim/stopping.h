// Waiting in the simulator's threads while staying stoppable.
#ifndef ZK_SIM_STOPPING_H_
#define ZK_SIM_STOPPING_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/net.h"

namespace zk::sim {

// How often blocked threads look at the stop flag.
inline constexpr uint32_t kPollMs = 20;

// Sleeps `ms`, or less when `stopping` becomes true (looked at every kPollMs).
inline void SleepUnlessStopping(uint32_t ms, const std::atomic<bool>& stopping) {
  auto until = net::DeadlineIn(ms);
  while (!stopping && net::Clock::now() < until) {
    auto step = std::min<net::Clock::duration>(until - net::Clock::now(),
                                               std::chrono::milliseconds(kPollMs));
    std::this_thread::sleep_for(step);
  }
}

}  // namespace zk::sim

#endif  // ZK_SIM_STOPPING_H_
