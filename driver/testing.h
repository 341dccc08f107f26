// Fakes for the driver's unit tests: a settings store, a trace sink that keeps its entries and a
// scripted adapter connection.
#ifndef ZK_DRIVER_TESTING_H_
#define ZK_DRIVER_TESTING_H_

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/frame.h"
#include "driver/pt_device.h"
#include "driver/trace.h"
#include "j2534/j2534.h"
#include "platform/net.h"
#include "platform/settings.h"

namespace zk::driver::testing {

// A J2534 message with the given fields and data.
inline PASSTHRU_MSG Msg(uint32_t protocol, uint32_t tx_flags, const std::vector<uint8_t>& data,
                        uint32_t edi = 0) {
  PASSTHRU_MSG m{};
  m.ProtocolID = protocol;
  m.TxFlags = tx_flags;
  m.ExtraDataIndex = edi;
  m.DataSize = static_cast<uint32_t>(data.size());
  std::copy(data.begin(), data.end(), m.Data);
  return m;
}

class FakeStore final : public settings::Store {
 public:
  std::map<std::string, std::string> strings;
  std::map<std::string, uint32_t> dwords;

  bool GetString(const std::string& name, std::string* out) const override {
    auto it = strings.find(name);
    if (it == strings.end()) return false;
    *out = it->second;
    return true;
  }
  bool GetDword(const std::string& name, uint32_t* out) const override {
    auto it = dwords.find(name);
    if (it == dwords.end()) return false;
    *out = it->second;
    return true;
  }
};

// Keeps every entry; durations ("> 12 ms", ", 503\n") can be masked for exact comparison.
class StringSink final : public TraceSink {
 public:
  void Write(std::string_view entry) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.emplace_back(entry);
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  // Entries with every "<digits> ms" written as "# ms".
  std::vector<std::string> masked() const {
    std::vector<std::string> out;
    for (const std::string& e : entries()) {
      out.push_back(std::regex_replace(e, std::regex("[0-9]+ ms"), "# ms"));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

// A connection to a scripted adapter. Every request is recorded; the adapter answers it with the
// next scripted reply, or with a plain status-0 reply when nothing is scripted. Receives never
// wait: with nothing to deliver they report the deadline at once. The deadline of every receive
// is recorded, so tests can check how long a call would have waited.
class FakeStream final : public net::TcpStream {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> sent;   // every request frame
    std::deque<std::vector<uint8_t>> script;  // raw bytes to deliver per request; {} = silence
    // Replies (status word, data) for the requests after the scripted ones, each framed with
    // its request's letter and counter.
    std::deque<std::pair<uint16_t, std::vector<uint8_t>>> replies;
    std::vector<uint8_t> pending;               // bytes not yet received
    size_t chunk = 0;                           // deliver at most this many bytes per receive
    int send_error = 0;                         // fail sends with this error number
    std::vector<net::Deadline> recv_deadlines;  // of every receive, in order
    std::function<void()> on_send;              // called after each request is taken
  };

  explicit FakeStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // A reply frame: 55 | letter | (counter << 13 | 2 + data) | status | data | 00.
  static std::vector<uint8_t> Reply(uint8_t letter, uint8_t counter, uint16_t status,
                                    std::vector<uint8_t> data = {}) {
    return link::EncodeReply(letter, counter, status, data);
  }

  net::NetStatus SendAll(std::span<const uint8_t> data, net::Deadline deadline) override {
    net::NetStatus st = Take(data, deadline);
    if (st.ok() && shared_->on_send) shared_->on_send();
    return st;
  }

  net::NetStatus Take(std::span<const uint8_t> data, net::Deadline) {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->send_error) return {shared_->send_error, net::NetStage::kIo, "send"};
    shared_->sent.emplace_back(data.begin(), data.end());
    std::vector<uint8_t> answer;
    auto counter = static_cast<uint8_t>((link::GetU16(&data[2]) >> 13) + 1);
    if (!shared_->script.empty()) {
      answer = std::move(shared_->script.front());
      shared_->script.pop_front();
    } else if (!shared_->replies.empty()) {
      auto& [status, reply_data] = shared_->replies.front();
      answer = Reply(data[1], counter, status, std::move(reply_data));
      shared_->replies.pop_front();
    } else {
      answer = Reply(data[1], counter, 0);
    }
    shared_->pending.insert(shared_->pending.end(), answer.begin(), answer.end());
    return net::NetStatus::Ok();
  }

  net::RecvResult Recv(std::span<uint8_t> buf, net::Deadline deadline) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->recv_deadlines.push_back(deadline);
    if (shared_->pending.empty()) return {net::RecvState::kDeadline, 0, 0};
    size_t n = std::min(buf.size(), shared_->pending.size());
    if (shared_->chunk) n = std::min(n, shared_->chunk);
    std::copy_n(shared_->pending.begin(), n, buf.begin());
    shared_->pending.erase(shared_->pending.begin(),
                           shared_->pending.begin() + static_cast<std::ptrdiff_t>(n));
    return {net::RecvState::kData, n, 0};
  }

  size_t DiscardPending() override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    size_t n = shared_->pending.size();
    shared_->pending.clear();
    return n;
  }
  void Close() override {}
  std::string PeerName() const override { return "fake"; }

 private:
  std::shared_ptr<Shared> shared_;
};

// A connector that hands out FakeStreams on one Shared, records the addresses asked for and can
// fail a step of the set-up.
struct FakeNetwork {
  std::shared_ptr<FakeStream::Shared> shared = std::make_shared<FakeStream::Shared>();
  std::vector<std::string> connects;  // "address:port"
  net::NetStatus fail;                // returned instead of a stream when not ok

  Connector connector() {
    return [this](const std::string& ip, uint16_t port, uint32_t,
                  std::unique_ptr<net::TcpStream>* out) {
      connects.push_back(ip + ":" + std::to_string(port));
      if (!fail.ok()) return fail;
      *out = std::make_unique<FakeStream>(shared);
      return net::NetStatus::Ok();
    };
  }
};

}  // namespace zk::driver::testing

#endif  // ZK_DRIVER_TESTING_H_
