// One request/reply exchange over a connected stream: the protocol state of one connection
// (packet counter, reply parser, bytes received ahead) and the loop that sends a request and
// waits for its reply. Both clients wrap it and map its outcome to their own status codes.
//
// Late replies: the adapter answers whatever counter it receives. After an exchange has been
// abandoned (time-out), the next exchange first throws away whatever has arrived and uses the
// counter after the abandoned one, so the abandoned request's late reply (which carries the
// abandoned counter + 1) can never be taken as the reply to the next request.
//
// Not thread-safe: the owner serialises exchanges (one at a time per connection).
#ifndef ZK_DEVICELINK_FRAME_LINK_H_
#define ZK_DEVICELINK_FRAME_LINK_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "devicelink/frame.h"
#include "platform/net.h"

namespace zk::link {

enum class ExchangeStatus {
  kOk,              // a reply arrived; see reply().status() for the adapter's status word
  kNoStream,        // no connection
  kPayloadTooLong,  // the request cannot be framed; nothing was sent
  kSendFailed,      // the request could not be written; `error` holds the system error
  kTimedOut,        // no matching reply within the time-out; `parser_state` says how far it got
  kClosed,          // the peer closed the connection (or it failed) before a reply completed
};

struct ExchangeOutcome {
  ExchangeStatus status = ExchangeStatus::kOk;
  int error = 0;            // system error number for kSendFailed / kClosed
  int parser_state = 0;     // parser state when the exchange ended
  uint32_t elapsed_ms = 0;  // from the end of the send to the end of the exchange
};

class FrameLink {
 public:
  explicit FrameLink(const Variant& variant) : variant_(variant), parser_(variant) {}

  // Forgets all protocol state; call when a connection is opened.
  void Reset();

  // Sends `letter` with `payload` on `stream` and waits up to `timeout_ms` for the reply.
  // `stream` may be null (kNoStream). On kOk, reply() holds the reply until the next exchange.
  ExchangeOutcome Exchange(net::TcpStream* stream, uint8_t letter, std::span<const uint8_t> payload,
                           uint32_t timeout_ms);

  // Drops every byte that has arrived and not been taken by a reply: what this link read ahead
  // and what waits in `stream` (may be null). Does not wait.
  void DiscardPending(net::TcpStream* stream);

  const ReplyParser& reply() const { return parser_; }
  // Counter the next request will carry.
  uint8_t counter() const { return counter_; }

 private:
  // Feeds bytes received ahead, then receives until the reply completes or the deadline passes.
  ExchangeOutcome AwaitReply(net::TcpStream* stream, net::Deadline deadline);

  Variant variant_;
  ReplyParser parser_;
  uint8_t counter_ = 0;
  bool abandoned_ = false;  // the last exchange ended without its reply
  std::vector<uint8_t> frame_;
  std::array<uint8_t, 8192> rx_{};  // bytes received but not yet parsed: rx_[begin_, end_)
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace zk::link

#endif  // ZK_DEVICELINK_FRAME_LINK_H_
