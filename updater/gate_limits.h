// The bounds that the page server's gate (gate.h) puts on each request, apart from the gate so
// that code which only names them needs no HTTP library.
#ifndef ZK_UPDATER_GATE_LIMITS_H_
#define ZK_UPDATER_GATE_LIMITS_H_

#include <chrono>
#include <cstddef>

namespace zk::updater {

struct GateLimits {
  std::chrono::milliseconds request_time{10000};
  size_t max_head = 16 * 1024;
  size_t max_body = 64 * 1024;
};

}  // namespace zk::updater

#endif  // ZK_UPDATER_GATE_LIMITS_H_
