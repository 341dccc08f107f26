// The page server's gate: an HTTP server (cpp-httplib) whose every connection is read through
// a stream of its own that bounds what one request may take, so that no client, slow or
// hostile, holds a serving thread or grows the program.
//
// Per request, counted from when the connection became ready for it (accepted, or the end of
// the answer before):
//  - the request must have arrived whole within `request_time`; a keep-alive connection waits
//    at most the server's keep-alive time (set_keep_alive_timeout) for the next request's first
//    byte;
//  - its head (request line and header lines) may be at most `max_head` bytes, its body at most
//    `max_body` bytes.
// A read beyond any of these fails, the library gives up on the request, and the connection is
// closed. Writing an answer is not bounded by `request_time` (an event stream may last the
// whole run); each write waits at most the server's write time-out.
//
// A request that `refuses` judges from its head alone is answered by the server's routes (the
// pre-routing handler gives the refusal) without any of its body being read, and its
// connection is closed after the answer. So is a request whose head could not be read.
//
// Connections are served by the server's task queue; the gate's reads and waits run on the
// connection's thread. Stopping the server (stop()) ends every wait for a request within
// kStopCheck; an answer being written is finished (a long one ends between its pieces).
#ifndef ZK_UPDATER_GATE_H_
#define ZK_UPDATER_GATE_H_

#include <httplib.h>

#include <chrono>
#include <functional>

#include "updater/gate_limits.h"

namespace zk::updater {

class GatedServer final : public httplib::Server {
 public:
  // How often a wait looks whether the server is stopping.
  static constexpr std::chrono::milliseconds kStopCheck{50};

  // `refuses` is called on a connection's thread, for the head of each request, and must be
  // safe to call from several at once.
  GatedServer(GateLimits limits, std::function<bool(const httplib::Request&)> refuses);

  const GateLimits& limits() const { return limits_; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  const GateLimits limits_;
  const std::function<bool(const httplib::Request&)> refuses_;
};

}  // namespace zk::updater

#endif  // ZK_UPDATER_GATE_H_
