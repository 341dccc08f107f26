#include "updater/gate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/raw_socket.h"

namespace zk::updater {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One connection as the HTTP library reads and writes it. Reads come from a buffer of the
// stream's own (the library reads head lines a byte at a time) and are bounded by the current
// request's deadline and byte budget; once either is spent, or after StopReading, every read
// fails.
class GatedStream final : public httplib::Stream {
 public:
  GatedStream(net::RawSocket socket, const std::atomic<socket_t>& listener, milliseconds write_time)
      : socket_(socket), listener_(listener), write_time_(write_time) {}

  // Waits until `deadline` for the first byte of the next request (or the peer's end); false
  // when none came or the server is stopping.
  bool WaitForRequest(Clock::time_point deadline) {
    if (begin_ < end_) return true;
    return WaitReadable(deadline);
  }

  // A request starts: it may be read until `deadline`, its head up to `max_head` bytes.
  void BeginRequest(Clock::time_point deadline, size_t max_head) {
    deadline_ = deadline;
    budget_ = max_head;
    stopped_ = false;
  }
  // Its head has been read: now at most `max_body` bytes of body, by the same deadline.
  void BeginBody(size_t max_body) { budget_ = max_body; }
  // Nothing more of this connection is read.
  void StopReading() { stopped_ = true; }

  bool is_readable() const override {
    if (stopped_ || budget_ == 0) return false;
    return begin_ < end_ || WaitReadable(deadline_);
  }

  // Answers are written to the end even while the server stops (the library ends a long answer
  // between its pieces): a page's last command still gets its reply.
  bool is_writable() const override {
    return net::WaitRawSocket(socket_, net::SocketWait::kWrite, write_time_) ==
           net::Readiness::kReady;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (stopped_ || budget_ == 0 || size == 0) return -1;
    if (begin_ == end_) {
      if (!WaitReadable(deadline_)) return -1;
      long n = net::ReceiveRawSocket(socket_, buffer_.data(), buffer_.size());
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min({size, end_ - begin_, budget_});
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    budget_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return net::SendRawSocket(socket_, ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    (void)net::RawSocketAddress(socket_, true, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    (void)net::RawSocketAddress(socket_, false, &ip, &port);
  }
  socket_t socket() const override { return static_cast<socket_t>(socket_); }

 private:
  // Waits until the socket can be read or `deadline` passes, a slice at a time so that a
  // stopping server is seen.
  bool WaitReadable(Clock::time_point deadline) const {
    for (;;) {
      if (listener_ == INVALID_SOCKET) return false;
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      switch (net::WaitRawSocket(socket_, net::SocketWait::kRead,
                                 std::min(left, GatedServer::kStopCheck))) {
        case net::Readiness::kReady:
          return true;
        case net::Readiness::kFailed:
          return false;
        case net::Readiness::kTimeout:
          break;
      }
    }
  }

  const net::RawSocket socket_;
  const std::atomic<socket_t>& listener_;  // INVALID_SOCKET once the server stops
  const milliseconds write_time_;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;  // unread bytes: [begin_, end_)
  size_t end_ = 0;
  Clock::time_point deadline_{};
  size_t budget_ = 0;
  bool stopped_ = true;
};

}  // namespace

GatedServer::GatedServer(GateLimits limits, std::function<bool(const httplib::Request&)> refuses)
    : limits_(limits), refuses_(std::move(refuses)) {
  set_payload_max_length(limits_.max_body);
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  const milliseconds write_time =
      std::chrono::seconds(write_timeout_sec_) +
      std::chrono::duration_cast<milliseconds>(std::chrono::microseconds(write_timeout_usec_));
  const milliseconds idle_time = std::chrono::seconds(keep_alive_timeout_sec_);
  const auto socket = static_cast<net::RawSocket>(sock);
  GatedStream stream(socket, svr_sock_, write_time);
  bool ok = false;
  for (size_t served = 0; served < keep_alive_max_count_; ++served) {
    const auto ready = Clock::now();
    if (!stream.WaitForRequest(ready + std::min(idle_time, limits_.request_time))) break;
    stream.BeginRequest(ready + limits_.request_time, limits_.max_head);
    bool head_read = false;
    bool refused = false;
    bool closed = false;
    const bool last = served + 1 == keep_alive_max_count_;
    ok = process_request(stream, last, closed, [&](httplib::Request& request) {
      head_read = true;
      refused = refuses_(request);
      if (refused) {
        stream.StopReading();
      } else {
        stream.BeginBody(limits_.max_body);
      }
    });
    if (!ok || !head_read || refused || closed) break;
  }
  net::CloseRawSocket(socket);
  return ok;
}

}  // namespace zk::updater
