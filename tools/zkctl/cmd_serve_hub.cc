#include "tools/zkctl/cmd_serve_hub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/zkctl/socketcand.h"

namespace zk::ctl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kBeaconPort = 42000;  // where socketcand clients listen for beacons
constexpr auto kBeaconInterval = std::chrono::seconds(2);
constexpr int kPollMs = 100;           // the longest wait before `stop` is looked at again
constexpr size_t kReadChunk = 4096;    // bytes taken from a client's socket at once
constexpr size_t kWriteChunk = 16384;  // bytes gathered from a client's queue per send
// A client whose answers wait unwritten beyond this is not read until they are written, so that
// one that sends commands without reading the answers cannot make them grow without end.
constexpr size_t kMaxUnwritten = 65536;
// The kernel's send buffer of a client socket. Bounded, so that a client that stops reading
// reaches its frame queue's limit (and its drop count) soon instead of after megabytes; ample
// for a CAN bus's few hundred kB/s.
constexpr int kSocketSendBuffer = 64 * 1024;
// After `< ok >` to rawmode, frames wait this long: clients (python-can among them) read that
// answer with one receive and compare it whole, so it must not arrive together with a frame.
constexpr auto kRawHold = std::chrono::milliseconds(50);
// Written before every frame element. python-can (4.1) drops the character that follows the last
// complete element of each receive; when a receive ends inside the next element, that
// character would be its '<' and the frame would be lost. A space there is harmless to every
// reader, which skips what lies between elements.
constexpr char kFrameSeparator = ' ';

int MsUntil(Clock::time_point t, Clock::time_point now) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - now);
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

std::string PeerName(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

struct ServeHub::Client {
  enum class Mode { kNoBus, kBcm, kRaw };

  // Set when accepted, before the client is in the table.
  int fd = -1;
  uint64_t id = 0;
  std::string peer;

  // Serving thread only.
  Mode mode = Mode::kNoBus;
  socketcand::ElementReader reader;
  bool close_after_write = false;

  // Guarded by the hub's mu_.
  std::string out;                 // for the socket, not written yet: whole elements, the first
                                   // perhaps begun; answers are never dropped
  std::deque<std::string> frames;  // frame elements waiting behind `out`, at most queue_frames
  bool raw = false;
  bool held = false;  // frames wait in the queue until hold_until
  Clock::time_point hold_until;
  bool watched = false;  // the serving thread's poll waits for room in the socket or the hold's end
  bool broken = false;   // a write failed: nothing more is written, the serving thread closes it
  uint64_t dropped = 0;
};

ServeHub::ServeHub(Options options) : options_(std::move(options)) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

ServeHub::~ServeHub() {
  for (int fd : {listen_fd_, wake_read_, wake_write_, beacon_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool ServeHub::Listen(const std::string& ipv4, uint16_t port, std::string* error) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4.c_str(), &a.sin_addr) != 1) {
    *error = ipv4 + " is not an IPv4 address";
    return false;
  }
  if (wake_read_ < 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  socklen_t len = sizeof(a);
  if (listen_fd_ < 0 || setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    *error = "cannot listen on " + ipv4 + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  port_ = ntohs(a.sin_port);
  return true;
}

void ServeHub::Run(const std::function<bool()>& stop) {
  Clock::time_point next_beacon = Clock::now();
  while (!stop()) {
    if (!options_.beacon.empty() && Clock::now() >= next_beacon) {
      SendBeacon();
      next_beacon = Clock::now() + kBeaconInterval;
    }
    int timeout = PreparePoll();
    int n = poll(poll_fds_.data(), poll_fds_.size(), timeout);
    {
      sync::LockGuard lock(mu_);
      polling_ = false;
    }
    if (n < 0) continue;  // EINTR: look at `stop`
    if (poll_fds_[1].revents) DrainWake();
    if (poll_fds_[0].revents & POLLIN) Accept();
    ServeClients();
  }
  CloseAll();
}

int ServeHub::PreparePoll() {
  poll_fds_.assign({{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}});
  poll_clients_.clear();
  int timeout = kPollMs;
  sync::LockGuard lock(mu_);
  bool reading = sends_.size() < options_.send_backlog;
  Clock::time_point now = Clock::now();
  for (const auto& [id, c] : clients_) {
    if (c->held && now >= c->hold_until) c->held = false;
    if (c->held) timeout = std::min(timeout, MsUntil(c->hold_until, now));
    if (c->broken) timeout = 0;  // to be closed
    bool writing = !c->out.empty() || (!c->held && !c->frames.empty());
    c->watched = writing || c->held || c->broken;
    bool read = reading && !c->close_after_write && c->out.size() < kMaxUnwritten;
    short events = static_cast<short>((read ? POLLIN : 0) | (writing ? POLLOUT : 0));
    poll_fds_.push_back({c->fd, events, 0});
    poll_clients_.push_back(c.get());
  }
  polling_ = true;
  return timeout;
}

void ServeHub::ServeClients() {
  std::vector<char> keep(poll_clients_.size(), 1);
  for (size_t i = 0; i < poll_clients_.size(); ++i) {
    short ev = poll_fds_[i + 2].revents;
    if (ev & (POLLERR | POLLNVAL)) {
      keep[i] = 0;
    } else if (ev & (POLLIN | POLLHUP)) {
      keep[i] = ReadFrom(poll_clients_[i]);
    }
  }
  if (options_.on_sends && SendsWaiting()) options_.on_sends();
  for (size_t i = 0; i < poll_clients_.size(); ++i) {
    if (keep[i]) keep[i] = Writable(poll_clients_[i], poll_fds_[i + 2].revents & POLLOUT);
    if (!keep[i]) Close(poll_clients_[i]);
  }
}

void ServeHub::CloseAll() {
  std::vector<Client*> all;
  {
    sync::LockGuard lock(mu_);
    for (const auto& [id, c] : clients_) all.push_back(c.get());
  }
  for (Client* c : all) Close(c);
}

void ServeHub::Accept() {
  for (;;) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    int fd =
        accept4(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    int room = kSocketSendBuffer;
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
    auto c = std::make_unique<Client>();
    c->fd = fd;
    c->id = next_id_++;
    c->peer = PeerName(a);
    if (options_.note) options_.note("client " + c->peer + " connected");
    sync::LockGuard lock(mu_);
    PutAnswer(c.get(), socketcand::kHi);
    clients_[c->id] = std::move(c);
  }
}

bool ServeHub::ReadFrom(Client* c) {
  char buf[kReadChunk];
  ssize_t n = recv(c->fd, buf, sizeof(buf), 0);
  if (n == 0) return false;  // closed, perhaps in the middle of a command: that is dropped
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  c->reader.Append(std::string_view(buf, static_cast<size_t>(n)));
  std::string element;
  for (;;) {
    socketcand::ElementReader::Next next = c->reader.Take(&element);
    if (next == socketcand::ElementReader::Next::kNone) return true;
    if (next == socketcand::ElementReader::Next::kTooLong) {
      Reply(c, socketcand::ErrorAnswer("command too long"));
    } else {
      Handle(c, element);
    }
  }
}

void ServeHub::Handle(Client* c, const std::string& element) {
  using socketcand::CommandKind;
  socketcand::Command cmd = socketcand::ParseCommand(element);
  if (cmd.kind == CommandKind::kEcho) return Reply(c, socketcand::kEchoAnswer);
  if (cmd.kind == CommandKind::kMalformed) return Reply(c, socketcand::ErrorAnswer(cmd.error));
  if (c->mode == Client::Mode::kNoBus) {
    if (cmd.kind != CommandKind::kOpen) {
      return Reply(c, socketcand::ErrorAnswer("open a bus first"));
    }
    if (cmd.bus != options_.bus) {
      // As socketcand: the error, then the connection ends.
      Reply(c, socketcand::ErrorAnswer("could not open bus"));
      c->close_after_write = true;
      return;
    }
    c->mode = Client::Mode::kBcm;
    return Reply(c, socketcand::kOk);
  }
  switch (cmd.kind) {
    case CommandKind::kRawMode:
    case CommandKind::kBcmMode: {
      bool raw = cmd.kind == CommandKind::kRawMode;
      c->mode = raw ? Client::Mode::kRaw : Client::Mode::kBcm;
      sync::LockGuard lock(mu_);
      if (raw && !c->raw) {
        c->held = true;
        c->hold_until = Clock::now() + kRawHold;
      }
      if (!raw) c->frames.clear();
      c->raw = raw;
      PutAnswer(c, socketcand::kOk);
      return;
    }
    case CommandKind::kSend: {
      sync::LockGuard lock(mu_);
      sends_.push_back({c->id, cmd.frame});
      return;
    }
    case CommandKind::kOpen:
      return Reply(c, socketcand::ErrorAnswer("a bus is open already"));
    case CommandKind::kUnsupported:
      return Reply(c, socketcand::ErrorAnswer("command not supported"));
    default:
      return Reply(c, socketcand::ErrorAnswer("unknown command"));
  }
}

void ServeHub::Reply(Client* c, std::string_view element) {
  sync::LockGuard lock(mu_);
  PutAnswer(c, element);
}

bool ServeHub::Writable(Client* c, bool room) {
  sync::LockGuard lock(mu_);
  if (room) Flush(c);
  if (c->broken) return false;
  return !(c->close_after_write && c->out.empty());
}

void ServeHub::Close(Client* c) {
  std::unique_ptr<Client> closed;
  {
    sync::LockGuard lock(mu_);
    auto it = clients_.find(c->id);
    if (it == clients_.end()) return;
    closed = std::move(it->second);
    clients_.erase(it);
  }
  close(closed->fd);
  if (!options_.note) return;
  std::string text = "client " + closed->peer + " disconnected";
  if (closed->dropped > 0) {
    text += "; " + std::to_string(closed->dropped) + " frame(s) dropped because it read too slowly";
  }
  options_.note(text);
}

void ServeHub::Publish(const std::vector<std::string>& frames) {
  if (frames.empty()) return;
  bool wake = false;
  {
    sync::LockGuard lock(mu_);
    joined_.clear();
    for (const std::string& f : frames) {
      joined_ += kFrameSeparator;
      joined_ += f;
    }
    for (auto& [id, c] : clients_) {
      Deliver(c.get(), frames, joined_);
      wake = wake || Unwatched(c.get());
    }
  }
  if (wake) Wake();
}

void ServeHub::Answer(uint64_t client, std::string_view element) {
  bool wake = false;
  {
    sync::LockGuard lock(mu_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    PutAnswer(it->second.get(), element);
    wake = Unwatched(it->second.get());
  }
  if (wake) Wake();
}

void ServeHub::TakeSends(size_t max, std::vector<ClientSend>* out) {
  out->clear();
  bool wake = false;
  {
    sync::LockGuard lock(mu_);
    // The serving thread stopped reading clients at the limit: they may be read again.
    wake = polling_ && sends_.size() >= options_.send_backlog;
    while (!sends_.empty() && out->size() < max) {
      out->push_back(sends_.front());
      sends_.pop_front();
    }
  }
  if (wake) Wake();
}

bool ServeHub::SendsWaiting() {
  sync::LockGuard lock(mu_);
  return !sends_.empty();
}

// `joined` is `frames`, each after kFrameSeparator. With nothing waiting before them they go to
// the socket at once; what it does not take waits: the rest of a frame begun in `out` (it must
// be finished before anything else), the frames after it in the queue.
void ServeHub::Deliver(Client* c, const std::vector<std::string>& frames, std::string_view joined) {
  if (!c->raw || c->broken) return;
  size_t i = 0;
  if (!c->held && c->out.empty() && c->frames.empty()) {
    size_t sent = SendNow(c, joined);
    if (c->broken) return;
    size_t begin = 0;  // of frame i in `joined`
    for (; i < frames.size() && begin + 1 + frames[i].size() <= sent; ++i) {
      begin += 1 + frames[i].size();
    }
    if (i < frames.size() && sent > begin) {
      c->out.append(joined.substr(sent, begin + 1 + frames[i].size() - sent));
      ++i;
    }
  }
  for (; i < frames.size(); ++i) Queue(c, frames[i]);
}

void ServeHub::Queue(Client* c, const std::string& frame) {
  if (c->frames.size() >= options_.queue_frames) {
    c->frames.pop_front();
    ++c->dropped;
  }
  c->frames.push_back(frame);
}

void ServeHub::PutAnswer(Client* c, std::string_view element) {
  if (c->broken) return;
  if (!c->out.empty()) {
    c->out += element;
    return;
  }
  size_t sent = SendNow(c, element);
  if (!c->broken) c->out.append(element.substr(sent));
}

void ServeHub::Flush(Client* c) {
  for (;;) {
    if (c->broken) return;
    if (c->out.empty() && !c->held) {
      while (!c->frames.empty() && c->out.size() < kWriteChunk) {
        c->out += kFrameSeparator;
        c->out += c->frames.front();
        c->frames.pop_front();
      }
    }
    if (c->out.empty()) return;
    size_t sent = SendNow(c, c->out);
    c->out.erase(0, sent);
    if (!c->out.empty()) return;  // the socket is full: poll says when to go on
  }
}

size_t ServeHub::SendNow(Client* c, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) c->broken = true;
    return 0;
  }
  return 0;
}

bool ServeHub::Unwatched(const Client* c) const {
  bool pending = c->broken || !c->out.empty() || (!c->held && !c->frames.empty());
  return polling_ && pending && !c->watched;
}

void ServeHub::SendBeacon() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kBeaconPort);
  if (inet_pton(AF_INET, options_.beacon_to.c_str(), &to.sin_addr) != 1) return;
  if (beacon_fd_ < 0) {
    beacon_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    (void)setsockopt(beacon_fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  }
  (void)sendto(beacon_fd_, options_.beacon.data(), options_.beacon.size(), MSG_DONTWAIT,
               reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void ServeHub::Wake() {
  char b = 1;
  (void)!write(wake_write_, &b, 1);  // a full pipe is already a pending wake-up
}

void ServeHub::DrainWake() {
  char buf[256];
  while (read(wake_read_, buf, sizeof(buf)) > 0) {
  }
}

}  // namespace zk::ctl
