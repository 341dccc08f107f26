// The raw baseline of the driver benchmarks: the framed protocol by hand over a plain socket,
// one request, then its whole reply, counters 0 to 6. No time-outs beyond one second a read and
// no recovery: it measures the link itself.
#ifndef ZK_BENCH_DRIVER_RAW_LINK_H_
#define ZK_BENCH_DRIVER_RAW_LINK_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/frame.h"
#include "platform/net.h"
#include "sim/sim.h"

class RawLink {
 public:
  using Bytes = std::vector<uint8_t>;

  // Connects to the adapter port of `address` and sends the handshake.
  bool Connect(const std::string& address) {
    return zk::net::TcpStream::Connect(address, zk::sim::kDefaultPort, 3000, &stream_).ok() &&
           Exchange('T', {});
  }

  // Sends `payload` under `letter` and reads the reply into reply() (status word first, then
  // the data and the trailing byte). False unless the status is 0.
  bool Exchange(uint8_t letter, const Bytes& payload) {
    if (zk::link::EncodeRequest(letter, payload, counter_, &frame_) !=
            zk::link::EncodeResult::kOk ||
        !stream_->SendAll(frame_, zk::net::DeadlineIn(1000)).ok()) {
      return false;
    }
    counter_ = zk::link::NextCounter(counter_, 1);
    std::array<uint8_t, 4> header;
    if (!ReadExactly(header.data(), header.size())) return false;
    reply_.resize((zk::link::GetU16(&header[2]) & zk::link::kLengthMask) + 1);
    return ReadExactly(reply_.data(), reply_.size()) && reply_[0] == 0 && reply_[1] == 0;
  }
  const Bytes& reply() const { return reply_; }

 private:
  bool ReadExactly(uint8_t* out, size_t n) {
    for (size_t got = 0; got < n;) {
      zk::net::RecvResult r = stream_->Recv({out + got, n - got}, zk::net::DeadlineIn(1000));
      if (r.state != zk::net::RecvState::kData) return false;
      got += r.count;
    }
    return true;
  }

  std::unique_ptr<zk::net::TcpStream> stream_;
  uint8_t counter_ = 0;
  Bytes frame_;
  Bytes reply_;
};

#endif  // ZK_BENCH_DRIVER_RAW_LINK_H_
