// A connection whose sends can be made to stop part-way, for tests of what a client does after
// part of a frame went out: the first `accept` bytes of a send reach the peer, then the send
// fails as a stalled send does (Winsock time-out, 10060). Everything else passes through.
#ifndef ZK_TESTS_DEVICELINK_STALLING_STREAM_H_
#define ZK_TESTS_DEVICELINK_STALLING_STREAM_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net.h"

namespace zk::testing {

class StallingStream final : public net::TcpStream {
 public:
  explicit StallingStream(std::unique_ptr<net::TcpStream> inner) : inner_(std::move(inner)) {}
  // From now on sends stop after `accept` bytes; SIZE_MAX sends whole again.
  void StallAfter(size_t accept) { stall_after_ = accept; }

  net::NetStatus SendAll(std::span<const uint8_t> data, net::Deadline deadline) override {
    size_t accept = stall_after_;
    if (accept == SIZE_MAX) return inner_->SendAll(data, deadline);
    net::NetStatus st = inner_->SendAll(data.first(std::min(accept, data.size())), deadline);
    if (!st.ok()) return st;
    return {10060, net::NetStage::kIo, "send: stalled"};
  }
  net::RecvResult Recv(std::span<uint8_t> buf, net::Deadline deadline) override {
    return inner_->Recv(buf, deadline);
  }
  size_t DiscardPending() override { return inner_->DiscardPending(); }
  void Close() override { inner_->Close(); }
  std::string PeerName() const override { return inner_->PeerName(); }

 private:
  std::unique_ptr<net::TcpStream> inner_;
  std::atomic<size_t> stall_after_{SIZE_MAX};
};

}  // namespace zk::testing

#endif  // ZK_TESTS_DEVICELINK_STALLING_STREAM_H_
