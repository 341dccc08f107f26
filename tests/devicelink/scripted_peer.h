// A scripted adapter for tests of reply decoding: it answers the handshake ('T') and the close
// notice ('U') with status 0 and every other request with the next canned reply, in the order
// queued (status 1 when none is left). Tests can also push unsolicited bytes to the client.
//
// It listens on a loopback address and a free port of the caller's choice and serves one
// connection at a time on a thread of its own. All public members are thread-safe.
#ifndef ZK_TESTS_DEVICELINK_SCRIPTED_PEER_H_
#define ZK_TESTS_DEVICELINK_SCRIPTED_PEER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/frame.h"
#include "platform/net.h"
#include "sim/request_reader.h"
#include "tests/hex.h"

namespace zk::testing {

using Bytes = std::vector<uint8_t>;

// A reply frame: 55 | letter | u16 (counter << 13 | 2 + data) | u16 status | data | 00.
inline Bytes ReplyFrame(uint8_t letter, uint8_t counter, uint16_t status, const Bytes& data) {
  return link::EncodeReply(letter, counter, status, data);
}

class ScriptedPeer {
 public:
  struct Canned {
    uint16_t status = 0;
    Bytes data;
  };

  explicit ScriptedPeer(std::string ip) : ip_(std::move(ip)) {}
  ~ScriptedPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Listens on a free port; false when the address cannot be bound.
  bool Start() {
    if (!net::TcpListener::Listen(ip_, 0, &listener_).ok()) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // "ip:port" for `TTcpCom::HostSet`.
  std::string Host() const { return ip_ + ":" + std::to_string(listener_->port()); }
  uint16_t port() const { return listener_->port(); }

  void Queue(uint16_t status, Bytes data) {
    std::lock_guard<std::mutex> hold(mu_);
    canned_.push_back({status, std::move(data)});
  }

  // Sends `bytes` to the connected client and returns once they are written, so they wait in
  // the client's receive buffer (loopback delivers at once).
  void Push(Bytes bytes) {
    std::unique_lock<std::mutex> hold(mu_);
    pushes_.push_back(std::move(bytes));
    cv_.wait(hold, [&] { return pushes_.empty(); });
  }

  // Waits until a connection has been accepted.
  void WaitForClient() {
    std::unique_lock<std::mutex> hold(mu_);
    cv_.wait(hold, [&] { return connected_; });
  }

  std::vector<sim::RequestFrame> Requests() const {
    std::lock_guard<std::mutex> hold(mu_);
    return requests_;
  }

 private:
  void Run() {
    while (!stop_) {
      std::unique_ptr<net::TcpStream> stream;
      if (!listener_->Accept(net::DeadlineIn(10), &stream).ok() || !stream) continue;
      {
        std::lock_guard<std::mutex> hold(mu_);
        connected_ = true;
      }
      cv_.notify_all();
      Serve(*stream);
    }
  }

  void Serve(net::TcpStream& stream) {
    sim::RequestReader reader;
    uint8_t buf[4096];
    while (!stop_) {
      SendPushes(stream);
      net::RecvResult r = stream.Recv(buf, net::DeadlineIn(5));
      if (r.state == net::RecvState::kClosed || r.state == net::RecvState::kError) return;
      if (r.state != net::RecvState::kData) continue;
      reader.Append({buf, r.count});
      sim::RequestFrame req;
      while (reader.Next(&req)) {
        Bytes reply = Answer(req);
        if (!stream.SendAll(reply, net::DeadlineIn(1000)).ok()) return;
      }
    }
  }

  Bytes Answer(const sim::RequestFrame& req) {
    std::lock_guard<std::mutex> hold(mu_);
    requests_.push_back(req);
    Canned c{1, {}};
    if (req.letter == link::cmd::kHandshake || req.letter == link::cmd::kCloseNotice) {
      c = {0, {}};
    } else if (!canned_.empty()) {
      c = canned_.front();
      canned_.pop_front();
    }
    return ReplyFrame(req.letter, static_cast<uint8_t>(req.counter + 1), c.status, c.data);
  }

  void SendPushes(net::TcpStream& stream) {
    std::unique_lock<std::mutex> hold(mu_);
    if (pushes_.empty()) return;
    for (const Bytes& b : pushes_) (void)stream.SendAll(b, net::DeadlineIn(1000));
    pushes_.clear();
    hold.unlock();
    cv_.notify_all();
  }

  const std::string ip_;
  std::unique_ptr<net::TcpListener> listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  std::deque<Canned> canned_;
  std::deque<Bytes> pushes_;
  std::vector<sim::RequestFrame> requests_;
  bool connected_ = false;
};

}  // namespace zk::testing

#endif  // ZK_TESTS_DEVICELINK_SCRIPTED_PEER_H_
