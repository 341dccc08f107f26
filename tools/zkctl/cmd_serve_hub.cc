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
constexpr size_t kWriteChunk = 16384;  // bytes gathered from a client's queues per send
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

std::string PeerName(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

struct ServeHub::Client {
  enum class Mode { kNoBus, kBcm, kRaw };

  // Run thread only.
  int fd = -1;
  uint64_t id = 0;
  std::string peer;
  Mode mode = Mode::kNoBus;
  socketcand::ElementReader reader;
  std::string out;  // taken from the queues, not written yet
  bool close_after_write = false;

  // Guarded by the hub's mu_.
  std::deque<std::string> replies;
  std::deque<std::string> frames;
  bool raw = false;
  Clock::time_point hold_until;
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
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  Clock::time_point next_beacon = Clock::now();
  while (!stop()) {
    if (!options_.beacon.empty() && Clock::now() >= next_beacon) {
      SendBeacon();
      next_beacon = Clock::now() + kBeaconInterval;
    }
    fds.assign({{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}});
    ids.clear();
    int timeout = kPollMs;
    {
      sync::LockGuard lock(mu_);
      bool reading = sends_.size() < options_.send_backlog;
      Clock::time_point now = Clock::now();
      for (const auto& [id, c] : clients_) {
        bool held = !c->frames.empty() && now < c->hold_until;
        if (held) {
          auto left = std::chrono::ceil<std::chrono::milliseconds>(c->hold_until - now);
          timeout = std::min<int>(timeout, static_cast<int>(left.count()));
        }
        bool writing = !c->out.empty() || !c->replies.empty() || (!c->frames.empty() && !held);
        short events = static_cast<short>((reading && !c->close_after_write ? POLLIN : 0) |
                                          (writing ? POLLOUT : 0));
        fds.push_back({c->fd, events, 0});
        ids.push_back(id);
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;  // EINTR: look at `stop`
    if (fds[1].revents) DrainWake();
    if (fds[0].revents & POLLIN) Accept();
    std::vector<Client*> clients(ids.size());
    {
      sync::LockGuard lock(mu_);
      for (size_t i = 0; i < ids.size(); ++i) clients[i] = clients_.at(ids[i]).get();
    }
    std::vector<bool> keep(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      short ev = fds[i + 2].revents;
      keep[i] = !(ev & (POLLERR | POLLNVAL));
      if (keep[i] && (ev & (POLLIN | POLLHUP))) keep[i] = ReadFrom(clients[i]);
    }
    if (options_.on_sends && SendsWaiting()) options_.on_sends();
    for (size_t i = 0; i < ids.size(); ++i) {
      if (keep[i]) keep[i] = WriteTo(clients[i]);
      if (!keep[i]) Close(ids[i]);
    }
  }
  std::vector<uint64_t> all;
  {
    sync::LockGuard lock(mu_);
    for (const auto& [id, c] : clients_) all.push_back(id);
  }
  for (uint64_t id : all) Close(id);
  WakeBus();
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
    c->replies.emplace_back(socketcand::kHi);
    if (options_.note) options_.note("client " + c->peer + " connected");
    sync::LockGuard lock(mu_);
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
  if (cmd.kind == CommandKind::kEcho) return Reply(c, std::string(socketcand::kEchoAnswer));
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
    return Reply(c, std::string(socketcand::kOk));
  }
  switch (cmd.kind) {
    case CommandKind::kRawMode:
    case CommandKind::kBcmMode: {
      bool raw = cmd.kind == CommandKind::kRawMode;
      c->mode = raw ? Client::Mode::kRaw : Client::Mode::kBcm;
      sync::LockGuard lock(mu_);
      if (raw && !c->raw) c->hold_until = Clock::now() + kRawHold;
      if (!raw) c->frames.clear();
      c->raw = raw;
      c->replies.emplace_back(socketcand::kOk);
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

void ServeHub::Reply(Client* c, std::string element) {
  sync::LockGuard lock(mu_);
  c->replies.push_back(std::move(element));
}

bool ServeHub::WriteTo(Client* c) {
  for (;;) {
    if (c->out.empty()) {
      sync::LockGuard lock(mu_);
      while (!c->replies.empty() && c->out.size() < kWriteChunk) {
        c->out += c->replies.front();
        c->replies.pop_front();
      }
      bool held = Clock::now() < c->hold_until;
      while (!held && !c->frames.empty() && c->out.size() < kWriteChunk) {
        c->out += kFrameSeparator;
        c->out += c->frames.front();
        c->frames.pop_front();
      }
    }
    if (c->out.empty()) return !c->close_after_write;
    ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    c->out.erase(0, static_cast<size_t>(n));
    if (!c->out.empty()) return true;  // the socket is full: poll says when to go on
  }
}

void ServeHub::Close(uint64_t id) {
  std::unique_ptr<Client> c;
  {
    sync::LockGuard lock(mu_);
    auto it = clients_.find(id);
    if (it == clients_.end()) return;
    c = std::move(it->second);
    clients_.erase(it);
  }
  close(c->fd);
  if (!options_.note) return;
  std::string text = "client " + c->peer + " disconnected";
  if (c->dropped > 0) {
    text += "; " + std::to_string(c->dropped) + " frame(s) dropped because it read too slowly";
  }
  options_.note(text);
}

void ServeHub::Publish(const std::vector<std::string>& frames) {
  if (frames.empty()) return;
  bool any = false;
  {
    sync::LockGuard lock(mu_);
    for (auto& [id, c] : clients_) {
      if (!c->raw) continue;
      any = true;
      for (const std::string& f : frames) {
        if (c->frames.size() >= options_.queue_frames) {
          c->frames.pop_front();
          ++c->dropped;
        }
        c->frames.push_back(f);
      }
    }
  }
  if (any) Wake();
}

void ServeHub::Answer(uint64_t client, std::string element) {
  {
    sync::LockGuard lock(mu_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    it->second->replies.push_back(std::move(element));
  }
  Wake();
}

void ServeHub::TakeSends(size_t max, std::vector<ClientSend>* out) {
  out->clear();
  bool was_full = false;
  {
    sync::LockGuard lock(mu_);
    was_full = sends_.size() >= options_.send_backlog;
    while (!sends_.empty() && out->size() < max) {
      out->push_back(sends_.front());
      sends_.pop_front();
    }
  }
  if (was_full) Wake();  // the clients may be read again
}

bool ServeHub::SendsWaiting() {
  sync::LockGuard lock(mu_);
  return !sends_.empty();
}

void ServeHub::WaitForSends(std::chrono::microseconds wait) {
  sync::LockGuard lock(mu_);
  (void)mu_.WaitFor(sends_cv_, wait, [&]() REQUIRES(mu_) { return !sends_.empty() || bus_woken_; });
  bus_woken_ = false;
}

void ServeHub::WakeBus() {
  {
    sync::LockGuard lock(mu_);
    bus_woken_ = true;
  }
  sends_cv_.notify_one();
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
