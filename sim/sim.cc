/*
 * Simulator serves the adapter over TCP. Start opens the listener and the boot loader's UDP side,
 * an acceptor thread polls for clients, and each connection gets its own serving thread. That
 * thread feeds bytes either to the boot loader or to a RequestReader and AdapterSession, and
 * Answer applies the next queued ReplyFault to each reply. The connection list, faults and
 * recorded requests are guarded by mu_, so tests can inspect them from other threads while
 * connections are served.
 */
#include "sim/sim.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "devicelink/frame.h"
#include "sim/adapter.h"
#include "sim/request_reader.h"
#include "sim/stopping.h"

namespace zk::sim {

namespace {

// A reply's bytes and how they go out: in pieces of `piece` bytes (0 = one write), `gap_ms`
// apart.
struct Outgoing {
  std::vector<uint8_t> bytes;
  size_t piece = 0;
  uint32_t gap_ms = 0;
};

// Writes `out` to `stream`; gives up when a write fails or the simulator stops.
void Send(net::TcpStream& stream, const Outgoing& out, const std::atomic<bool>& stopping) {
  // A piece of 0 means the whole reply goes out in one write.
  size_t piece = out.piece ? out.piece : out.bytes.size();
  for (size_t at = 0; at < out.bytes.size() && !stopping; at += piece) {
    // The gap goes only between pieces, never before the first one.
    if (at) SleepUnlessStopping(out.gap_ms, stopping);
    size_t n = std::min(piece, out.bytes.size() - at);
    // A failed or timed-out write drops the rest of this reply, but the connection stays open.
    if (!stream.SendAll({out.bytes.data() + at, n}, net::DeadlineIn(1000)).ok()) return;
  }
}

}  // namespace

struct Simulator::Connection {
  int id = 0;
  std::unique_ptr<net::TcpStream> stream;
  std::atomic<bool> open{true};       // cleared when the connection is to be closed
  std::atomic<bool> finished{false};  // set by the serving thread as its last step
  std::thread server;                 // joined by the acceptor once finished, or by Stop
  std::optional<Outgoing> held;       // a reply held by ReplyFault::until_next; serving thread only
};

Simulator::Simulator(Options options)
    : options_(std::move(options)),
      shared_(std::make_unique<AdapterShared>(options_.identity, options_.battery_mv,
                                              options_.vehicle)),
      boot_(std::make_unique<BootLoader>(
          options_.identity.hw_type, options_.identity.serial, options_.boot_options,
          [this](uint32_t version) { shared_->set_fw_version(version); })) {
  // The boot loader is entered before any client connects, so the first connection already speaks
  // the boot protocol.
  if (options_.boot) boot_->Enter();
}

Simulator::~Simulator() { Stop(); }

net::NetStatus Simulator::Start() {
  net::NetStatus st = net::Startup();
  if (!st.ok()) return st;
  st = net::TcpListener::Listen(options_.address, options_.port, &listener_);
  if (!st.ok()) return st;
  st = boot_->StartUdp(options_.address);
  // If the UDP side fails, the listener is closed and no acceptor is started, so a failed Start
  // leaves no TCP port open.
  if (!st.ok()) {
    listener_->Close();
    return st;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return st;
}

void Simulator::Stop() {
  // stopping_ is set first; the acceptor and the serving threads poll it every kPollMs, so the
  // joins below end.
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The list is swapped out under the lock and joined outside it, because serving threads take
    // mu_ in Record and TakeFault.
    connections.swap(connections_);
  }
  for (auto& c : connections) {
    if (c->server.joinable()) c->server.join();
  }
  if (listener_) listener_->Close();
  boot_->StopUdp();
}

uint16_t Simulator::port() const { return listener_ ? listener_->port() : options_.port; }

void Simulator::AcceptLoop() {
  while (!stopping_) {
    // Finished connections are joined on each pass, so ended threads do not pile up.
    ReapFinished();
    std::unique_ptr<net::TcpStream> stream;
    // A timeout or a failed accept just loops back to check stopping_ again.
    if (!listener_->Accept(net::DeadlineIn(kPollMs), &stream).ok() || !stream) continue;
    auto conn = std::make_shared<Connection>();
    conn->stream = std::move(stream);
    std::lock_guard<std::mutex> lock(mu_);
    // Ids start at 1 and count every accepted connection.
    conn->id = ++accepted_;
    connections_.push_back(conn);
    // The thread is created while mu_ is held, so Stop, which swaps the list under mu_, always
    // finds server set.
    conn->server = std::thread([this, conn] { Serve(conn); });
  }
}

void Simulator::ReapFinished() {
  std::vector<std::shared_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // stable_partition keeps unfinished connections in order and moves finished ones to the tail,
    // where they are joined after the lock is released.
    auto first = std::stable_partition(connections_.begin(), connections_.end(),
                                       [](const auto& c) { return !c->finished; });
    done.assign(first, connections_.end());
    connections_.erase(first, connections_.end());
  }
  for (auto& c : done) c->server.join();
}

void Simulator::Serve(std::shared_ptr<Connection> conn) {
  AdapterSession session(shared_.get(), &stopping_);
  RequestReader reader;
  BootLoader::StreamState boot_state(options_.identity.hw_type);
  // in_boot is compared after each read to spot a restart caused by another connection or by
  // EnterBootLoader.
  bool in_boot = boot_->active();
  uint8_t buf[4096];
  while (!stopping_ && conn->open) {
    net::RecvResult r = conn->stream->Recv(buf, net::DeadlineIn(kPollMs));
    if (r.state == net::RecvState::kClosed || r.state == net::RecvState::kError) break;
    // In boot mode the boot loader gets a chance to write on every poll, even when nothing was
    // received.
    if (in_boot) boot_->SendLate(*conn->stream, &boot_state);
    if (r.state != net::RecvState::kData) continue;
    if (in_boot != boot_->active()) {
      // The adapter restarted: what was half received belongs to the other protocol.
      in_boot = boot_->active();
      reader = RequestReader();
      boot_state.Reset();
    }
    if (in_boot) {
      if (!boot_->ServeStream(conn->id, *conn->stream, &boot_state, {buf, r.count}, stopping_)) {
        break;
      }
      continue;
    }
    reader.Append({buf, r.count});
    RequestFrame frame;
    // Checking open stops frames still buffered from being handled once a close fault has hit.
    while (conn->open && reader.Next(&frame)) {
      // A held reply goes out once the next request has arrived, before it is handled.
      if (conn->held) Send(*conn->stream, *std::exchange(conn->held, std::nullopt), stopping_);
      Record({conn->id, frame.letter, frame.counter, frame.payload});
      Reply reply = session.Handle(frame.letter, frame.payload);
      bool restart = frame.letter == link::cmd::kStartBoot;
      // The boot loader is there by the time the reply arrives; this connection goes on in
      // boot packets.
      if (restart) boot_->Restart();
      Answer(*conn, frame, reply);
      // A restart that takes time drops the adapter's connections.
      if (restart && options_.boot_options.restart_ms) conn->open = false;
      if (restart) {
        in_boot = true;
        boot_state.Reset();
        // Frames left in the reader are never handled as adapter requests; the reader is replaced
        // when the mode switches back.
        break;
      }
    }
  }
  conn->stream->Close();
  conn->open = false;
  conn->finished = true;
}

void Simulator::Answer(Connection& conn, const RequestFrame& request, Reply reply) {
  // The fault is taken first, so a close or drop still uses up one queued fault.
  std::optional<ReplyFault> fault = TakeFault(request.letter);
  ReplyFault f = fault.value_or(ReplyFault{});
  // With close, nothing is sent; Serve's loop sees open cleared and closes the stream.
  if (f.close) {
    conn.open = false;
    return;
  }
  if (options_.reply_delay_us) {
    std::this_thread::sleep_for(std::chrono::microseconds(options_.reply_delay_us));
  }
  if (f.delay_ms) SleepUnlessStopping(f.delay_ms, stopping_);
  // Drop is checked after the delays, so a dropped reply still takes its time.
  if (f.drop || stopping_) return;
  // A forced status replaces the reply and empties its data.
  if (f.status) reply = Reply{*f.status, {}};
  // The counter has 3 bits; e.g. counter 7 with offset 1 gives 0.
  uint8_t counter = static_cast<uint8_t>((request.counter + f.counter_offset) & 7u);
  // Garbage bytes, if any, go out ahead of the encoded frame.
  Outgoing out{f.garbage, f.split, f.split_gap_ms};
  std::vector<uint8_t> frame = link::EncodeReply(request.letter, counter, reply.status, reply.data);
  out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
  if (f.duplicate) out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
  // A held reply is sent by Serve just before the next request is handled.
  if (f.until_next) {
    conn.held = std::move(out);
    return;
  }
  Send(*conn.stream, out, stopping_);
}

void Simulator::InjectFault(ReplyFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(std::move(fault));
}

void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

std::optional<ReplyFault> Simulator::TakeFault(uint8_t letter) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(faults_.begin(), faults_.end(), [letter](const ReplyFault& f) {
    // A fault with letter 0 matches any request. The earliest injected match wins, and each reply
    // uses up at most one fault.
    return f.letter == 0 || f.letter == letter;
  });
  if (it == faults_.end()) return std::nullopt;
  ReplyFault f = std::move(*it);
  faults_.erase(it);
  return f;
}

void Simulator::Record(Request request) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(request));
  }
  // Waiters are notified after the lock is released, so they can take mu_ at once.
  requests_cv_.notify_all();
}

void Simulator::SetBatteryMillivolts(uint32_t mv) { shared_->set_battery_mv(mv); }

std::optional<std::vector<uint8_t>> Simulator::AppliedAddress() const {
  return shared_->applied_address();
}

std::vector<Request> Simulator::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void Simulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

// Returns false if fewer than n requests have arrived when the timeout runs out.
bool Simulator::WaitForRequests(size_t n, uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return requests_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return requests_.size() >= n; });
}

bool Simulator::InBootLoader() const { return boot_->active(); }

void Simulator::EnterBootLoader() { boot_->Restart(); }

uint32_t Simulator::FirmwareVersion() const { return shared_->identity().fw_version; }

void Simulator::InjectBootFault(BootFault fault) { boot_->InjectFault(std::move(fault)); }

void Simulator::ClearBootFaults() { boot_->ClearFaults(); }

std::vector<BootRequest> Simulator::BootRequests() const { return boot_->Requests(); }

void Simulator::ClearBootRequests() { boot_->ClearRequests(); }

std::vector<uint8_t> Simulator::Flash() const { return boot_->Flash(); }

int Simulator::ConnectionsAccepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

int Simulator::ConnectionsOpen() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Connections are counted by their open flag, so finished ones not yet reaped are left out.
  return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                        [](const auto& c) { return c->open.load(); }));
}

}  // namespace zk::sim
