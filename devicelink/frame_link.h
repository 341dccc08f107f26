// One request/reply exchange over a connected stream: the protocol state of one connection
// (packet counter, reply parser, bytes received ahead) and the loop that sends a request and
// waits for its reply. Both clients wrap it and map its outcome to their own status codes.
//
// Late replies: the adapter answers whatever counter it receives. After an exchange has been
// abandoned (time-out), the next exchange first throws away whatever has arrived and uses the
// counter after the abandoned one, so the abandoned request's late reply (which carries the
// abandoned counter + 1) can never be taken as the reply to the next request.
//
// The counter tells only a few requests apart (7 for the driver, 4 for the updater's client).
// Replies still on their way when the next exchange discards are not thrown away, so once as
// many requests in a row as the counter can tell apart were abandoned, a late reply would carry
// exactly the counter a new request expects. The link therefore gives up one exchange earlier:
// after `max_unanswered()` exchanges in a row without their reply, and also after a failed send
// (part of a frame may have gone out, and the adapter would complete it with the next request's
// bytes) or when the peer closed the connection, the outcome says `close`: the owner closes the
// connection, and every later exchange reports kNoStream until Reset (a new connection).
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

// Exchanges in a row that may end without their reply before the connection is given up: one
// less than the counter values of `variant`.
int MaxUnanswered(const Variant& variant);

struct ExchangeOutcome {
  ExchangeStatus status = ExchangeStatus::kOk;
  int error = 0;            // system error number for kSendFailed / kClosed
  int parser_state = 0;     // parser state when the exchange ended
  uint32_t elapsed_ms = 0;  // from the end of the send to the end of the exchange
  bool close = false;       // the connection can no longer be trusted: the owner closes it
};

class FrameLink {
 public:
  explicit FrameLink(const Variant& variant)
      : variant_(variant), parser_(variant), max_unanswered_(MaxUnanswered(variant)) {}

  // Forgets all protocol state, and a connection given up; call when a connection is opened.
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
  // Whether the connection was given up (see above); cleared by Reset.
  bool given_up() const { return given_up_; }
  int max_unanswered() const { return max_unanswered_; }

 private:
  // Feeds bytes received ahead, then receives until the reply completes or the deadline passes.
  ExchangeOutcome AwaitReply(net::TcpStream* stream, net::Deadline deadline);

  Variant variant_;
  ReplyParser parser_;
  uint8_t counter_ = 0;
  // Ends an exchange that did not get its reply; sets out->close when the link gives up.
  void Unanswered(ExchangeOutcome* out);

  int max_unanswered_;
  bool abandoned_ = false;  // the last exchange ended without its reply
  int unanswered_ = 0;      // exchanges in a row that ended without their reply
  bool given_up_ = false;   // the connection is not to be used again
  std::vector<uint8_t> frame_;
  std::array<uint8_t, 8192> rx_{};  // bytes received but not yet parsed: rx_[begin_, end_)
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace zk::link

#endif  // ZK_DEVICELINK_FRAME_LINK_H_
