/*
 * Sends one framed request per Exchange call, then AwaitReply waits for the reply carrying the
 * next counter, and bytes read past a reply stay in rx_ for the next exchange. An exchange that
 * ends without its reply sets abandoned_, so the next exchange discards pending bytes before it
 * sends. Unanswered may also set given_up_, after which Exchange refuses until Reset.
 */
#include "devicelink/frame_link.h"

namespace zk::link {

int MaxUnanswered(const Variant& variant) {
  // Counts the counter values until the step wraps back to 0. With step 1 the counter runs 1 to 6
  // and then 0, so values ends at 7 and the result is 6; with the updater's step it ends at 4 and
  // gives 3.
  int values = 0;
  uint8_t c = 0;
  do {
    ++values;
    c = NextCounter(c, variant.counter_step);
  } while (c != 0);
  return values - 1;
}

void FrameLink::Reset() {
  counter_ = 0;
  abandoned_ = false;
  unanswered_ = 0;
  given_up_ = false;
  begin_ = end_ = 0;
  parser_.Reset(0);
}

void FrameLink::DiscardPending(net::TcpStream* stream) {
  begin_ = end_ = 0;
  if (stream != nullptr) stream->DiscardPending();
}

ExchangeOutcome FrameLink::Exchange(net::TcpStream* stream, uint8_t letter,
                                    std::span<const uint8_t> payload, uint32_t timeout_ms) {
  if (stream == nullptr || given_up_) return {ExchangeStatus::kNoStream};
  // Encoding comes first, so a refused payload sends nothing, leaves the counter and abandoned_
  // unchanged and is not counted as unanswered.
  if (EncodeRequest(letter, payload, counter_, &frame_) != EncodeResult::kOk) {
    return {ExchangeStatus::kPayloadTooLong};
  }
  if (abandoned_) {
    // Whatever arrived since belongs to the abandoned request.
    DiscardPending(stream);
    abandoned_ = false;
  }
  net::Deadline deadline = net::DeadlineIn(timeout_ms);
  net::NetStatus sent = stream->SendAll(frame_, deadline);
  if (!sent.ok()) {
    // Part of the frame may have gone out; nothing can make the stream whole again.
    ExchangeOutcome out{ExchangeStatus::kSendFailed, sent.error};
    given_up_ = true;
    out.close = true;
    return out;
  }

  // The parser accepts only a reply carrying counter_ + 1; for example, Reset(6) expects 7.
  parser_.Reset(counter_);
  auto start = net::Clock::now();
  ExchangeOutcome out = AwaitReply(stream, deadline);
  out.parser_state = parser_.state();
  out.elapsed_ms = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(net::Clock::now() - start).count());
  // The counter advances after a reply, and also after an abandoned request: its reply may still
  // be on the way and must not match the next request.
  abandoned_ = out.status != ExchangeStatus::kOk;
  counter_ = NextCounter(counter_, variant_.counter_step);
  if (out.status == ExchangeStatus::kOk) {
    unanswered_ = 0;
  } else {
    Unanswered(&out);
  }
  return out;
}

void FrameLink::Unanswered(ExchangeOutcome* out) {
  ++unanswered_;
  if (out->status == ExchangeStatus::kClosed || unanswered_ >= max_unanswered_) {
    given_up_ = true;
    out->close = true;
  }
}

ExchangeOutcome FrameLink::AwaitReply(net::TcpStream* stream, net::Deadline deadline) {
  for (;;) {
    if (begin_ < end_) {
      begin_ += parser_.Feed({rx_.data() + begin_, end_ - begin_});
      if (parser_.complete()) return {ExchangeStatus::kOk};
    }
    // Reached only without a complete reply; emptying the range lets Recv fill rx_ from its start.
    begin_ = end_ = 0;
    if (net::Clock::now() >= deadline) return {ExchangeStatus::kTimedOut};
    net::RecvResult r = stream->Recv(rx_, deadline);
    switch (r.state) {
      case net::RecvState::kData:
        end_ = r.count;
        break;
      case net::RecvState::kDeadline:
        return {ExchangeStatus::kTimedOut};
      case net::RecvState::kClosed:
      case net::RecvState::kError:
        return {ExchangeStatus::kClosed, r.error};
    }
  }
}

}  // namespace zk::link
