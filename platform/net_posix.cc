// POSIX backend of platform/net.h.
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

#include "platform/net.h"

namespace zk::net {
namespace {

// POSIX error numbers and the Winsock numbers of the same meaning. Callers see only the Winsock
// numbers: they lie above 10000 and so never read as a J2534 status.
struct ErrorRow {
  // The errno value that SocketError looks for.
  int posix;
  // The number callers see in its place; two rows may share one, as EPIPE and ECONNABORTED do.
  int winsock;
};
// SocketError takes the first row whose posix value matches, and ErrorText takes the first whose
// winsock value matches, so the order of the rows decides which of two rows wins.
constexpr ErrorRow kErrors[] = {
    {EINTR, 10004},           {EBADF, 10009},
    {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},
    {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045},
    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},     {ENETRESET, 10052},
    {ECONNABORTED, 10053},    {EPIPE, 10053},
    {ECONNRESET, 10054},      {ENOBUFS, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},       {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},    {ECANCELED, kConnectCancelled},
};
// Every other error: WSASYSCALLFAILURE.
constexpr int kOtherSocketError = 10107;

// Maps the errno before building the text, so the number and the message agree: Fail(kConnect,
// ECONNREFUSED, "connect") gives error 10061 and the text "connect: " followed by
// strerror(ECONNREFUSED).
NetStatus Fail(NetStage stage, int posix_error, const char* what) {
  int error = SocketError(posix_error);
  return {error, stage, std::string(what) + ": " + ErrorText(error)};
}

// Milliseconds until `deadline`, clamped to [0, INT_MAX] for poll().
int MillisUntil(Deadline deadline) {
  // Rounds up, so 0.4 ms left waits 1 ms instead of polling with 0 and spinning until the
  // deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already passed gives 0, which makes poll() return at once.
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Waits for `events` on `fd` until `deadline`. Returns >0 when ready, 0 on the deadline,
// <0 on error (errno set).
int WaitFor(int fd, short events, Deadline deadline) {
  // A poll() cut short by a signal is restarted with the time recomputed from the same deadline,
  // so the total wait stays bounded by it.
  for (;;) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, MillisUntil(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Zeroes the whole struct, then sets family and port in network order. Only dotted-decimal text
// passes inet_pton; there is no name lookup. On false, addr keeps family and port but a zero
// address.
bool ParseIpv4(const std::string& text, uint16_t port, sockaddr_in* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sin_family = AF_INET;
  addr->sin_port = htons(port);
  return inet_pton(AF_INET, text.c_str(), &addr->sin_addr) == 1;
}

// Formats "a.b.c.d:port" for PeerName.
std::string AddressText(const sockaddr_in& addr) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof(ip));
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

// Owns its fd and closes it on destruction. The fd that Accept hands over is not opened
// non-blocking, so every send and recv here passes MSG_DONTWAIT, and every wait goes through
// poll() with the caller's deadline.
class PosixTcpStream final : public TcpStream {
 public:
  explicit PosixTcpStream(int fd) : fd_(fd) {}
  ~PosixTcpStream() override { Close(); }

  NetStatus SendAll(std::span<const uint8_t> data, Deadline deadline) override {
    size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL turns a write to a reset peer into EPIPE, reported as 10053, instead of a
      // SIGPIPE. MSG_DONTWAIT makes a full send buffer return EAGAIN rather than block.
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      // Interrupted before anything was sent: try the same bytes again.
      if (n < 0 && errno == EINTR) continue;
      // The send buffer is full, so wait for room until the deadline and then send the rest.
      // Running out of time reports ETIMEDOUT, which becomes 10060.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        int r = WaitFor(fd_, POLLOUT, deadline);
        if (r > 0) continue;
        if (r == 0) return Fail(NetStage::kIo, ETIMEDOUT, "send");
      }
      // Any other error, or a failed poll, ends the send; bytes already sent stay sent, and how
      // many is not reported. A closed stream reports EBADF, which becomes 10009.
      return Fail(NetStage::kIo, fd_ < 0 ? EBADF : errno, "send");
    }
    return NetStatus::Ok();
  }

  RecvResult Recv(std::span<uint8_t> buf, Deadline deadline) override {
    for (;;) {
      // Reads before waiting, so bytes already queued are returned even when the deadline has
      // passed; only an empty socket leads to poll().
      ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) return {RecvState::kData, static_cast<size_t>(n), 0};
      // recv returning 0 means the peer shut down in order.
      if (n == 0) return {RecvState::kClosed, 0, 0};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return {RecvState::kError, 0, SocketError(errno)};
      // When poll() reports readiness, the loop reads again; a wake-up with nothing to read just
      // gives EAGAIN and another wait.
      int r = WaitFor(fd_, POLLIN, deadline);
      if (r == 0) return {RecvState::kDeadline, 0, 0};
      if (r < 0) return {RecvState::kError, 0, SocketError(errno)};
    }
  }

  // Reads 4096-byte chunks until the socket would block, the peer closes or an error occurs, and
  // never waits. With 7 bytes queued the first call returns 7 and the next returns 0.
  size_t DiscardPending() override {
    uint8_t scratch[4096];
    size_t dropped = 0;
    for (;;) {
      ssize_t n = recv(fd_, scratch, sizeof(scratch), MSG_DONTWAIT);
      if (n > 0) {
        dropped += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return dropped;
    }
  }

  // Setting fd_ to -1 makes a second Close do nothing and makes later calls fail with EBADF.
  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // An unconnected or closed socket makes getpeername fail, and "?" is returned.
  std::string PeerName() const override {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    return AddressText(addr);
  }

 private:
  int fd_;
};

// Owns the listening fd; port_ is the port read back by Listen, so it is the real one even when
// port 0 was asked for.
class PosixTcpListener final : public TcpListener {
 public:
  PosixTcpListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  ~PosixTcpListener() override { Close(); }

  NetStatus Accept(Deadline deadline, std::unique_ptr<TcpStream>* out) override {
    out->reset();
    // Waits on the listening socket first, so the deadline bounds the wait; running out of time
    // returns ok with *out null.
    int r = WaitFor(fd_, POLLIN, deadline);
    if (r == 0) return NetStatus::Ok();
    if (r < 0) return Fail(NetStage::kIo, errno, "poll");
    // Only SOCK_CLOEXEC is set, so the new fd blocks; PosixTcpStream makes up for this with
    // MSG_DONTWAIT.
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that left between poll and accept, or a signal, is treated like the deadline: ok
      // with *out null, so the caller just calls Accept again.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return NetStatus::Ok();
      return Fail(NetStage::kIo, errno, "accept");
    }
    int one = 1;
    // The result is ignored; the stream works without TCP_NODELAY, only with Nagle's delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    *out = std::make_unique<PosixTcpStream>(fd);
    return NetStatus::Ok();
  }

  uint16_t port() const override { return port_; }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
  uint16_t port_;
};

class PosixUdpSocket final : public UdpSocket {
 public:
  explicit PosixUdpSocket(int fd) : fd_(fd) {}
  ~PosixUdpSocket() override { Close(); }

  NetStatus Send(std::span<const uint8_t> datagram) override {
    // Sends once and never waits: a full buffer fails at once with EAGAIN, reported as 10035.
    if (send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) {
      return Fail(NetStage::kIo, errno, "send");
    }
    return NetStatus::Ok();
  }

  RecvResult Recv(std::span<uint8_t> buf, Deadline deadline) override {
    for (;;) {
      // With MSG_TRUNC, recv returns the datagram's full length, not the stored length, so the
      // count is clamped to the buffer. A 3-byte datagram into 2 bytes gives n = 3 and count = 2,
      // and the third byte is lost.
      ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
      // n == 0 is an empty datagram, and it still counts as kData with count 0.
      if (n >= 0) {
        size_t got = static_cast<size_t>(n) < buf.size() ? static_cast<size_t>(n) : buf.size();
        return {RecvState::kData, got, 0};
      }
      if (errno == EINTR) continue;
      // A refused datagram earlier reports ECONNREFUSED here; keep waiting for a reply.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED) {
        return {RecvState::kError, 0, SocketError(errno)};
      }
      int r = WaitFor(fd_, POLLIN, deadline);
      if (r == 0) return {RecvState::kDeadline, 0, 0};
      if (r < 0) return {RecvState::kError, 0, SocketError(errno)};
    }
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

// Waits until the connect on `fd` has ended, `deadline` has passed (0) or `stop` was requested
// (-2). Returns as WaitFor otherwise.
int AwaitConnect(int fd, Deadline deadline, const std::stop_token& stop) {
  for (;;) {
    if (stop.stop_requested()) return -2;
    // Each slice lasts at most kConnectStopCheckMs. With 1000 ms left it polls 20 ms, checks the
    // stop token, and repeats until the real deadline.
    Deadline slice = std::min(deadline, DeadlineIn(kConnectStopCheckMs));
    int r = WaitFor(fd, POLLOUT, slice);
    // A ready or failed socket, a poll error, or the real deadline ends the loop; a slice that
    // times out earlier just starts the next slice.
    if (r != 0 || Clock::now() >= deadline) return r;
  }
}

// Connects the non-blocking socket `fd`, waiting at most `timeout_ms` or until `stop`.
NetStatus ConnectWithin(int fd, const sockaddr_in& addr, uint32_t timeout_ms,
                        const std::stop_token& stop) {
  // A non-blocking connect, for example over loopback, can finish at once.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    return NetStatus::Ok();
  }
  // EINPROGRESS is the normal answer of a non-blocking connect; any other error, such as
  // ECONNREFUSED, fails right here.
  if (errno != EINPROGRESS) return Fail(NetStage::kConnect, errno, "connect");
  int r = AwaitConnect(fd, DeadlineIn(timeout_ms), stop);
  if (r == -2) return Fail(NetStage::kConnect, ECANCELED, "connect");
  if (r == 0) return Fail(NetStage::kConnect, ETIMEDOUT, "connect");
  if (r < 0) return Fail(NetStage::kConnect, errno, "connect");
  int err = 0;
  socklen_t len = sizeof(err);
  // POLLOUT fires for a failed connect as well, so SO_ERROR decides: ECONNREFUSED there becomes
  // 10061.
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) return Fail(NetStage::kConnect, err, "connect");
  return NetStatus::Ok();
}

}  // namespace

NetStatus Startup() { return NetStatus::Ok(); }

// A linear search of kErrors; errno values without a row, such as EIO or ENOMEM, become 10107.
int SocketError(int posix_error) {
  if (posix_error == 0) return 0;
  for (const ErrorRow& row : kErrors) {
    if (row.posix == posix_error) return row.winsock;
  }
  return kOtherSocketError;
}

std::string ErrorText(int error) {
  // The first row of a Winsock number names it (EPIPE shares 10053 with ECONNABORTED).
  for (const ErrorRow& row : kErrors) {
    if (row.winsock == error) return std::strerror(row.posix);
  }
  // Numbers that no row covers, 10107 among them, get a text that just gives the number.
  return "socket error " + std::to_string(error);
}

NetStatus TcpStream::Connect(const std::string& ipv4, uint16_t port, uint32_t timeout_ms,
                             std::unique_ptr<TcpStream>* out, std::stop_token stop) {
  // Clears *out first, so it is null after every failed return below.
  out->reset();
  sockaddr_in addr;
  if (!ParseIpv4(ipv4, port, &addr))
    return {SocketError(EINVAL), NetStage::kAddress, "bad IPv4 address"};
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(NetStage::kSocket, errno, "socket");
  // The fd is wrapped at once, so every early return below closes it through the destructor.
  auto stream = std::make_unique<PosixTcpStream>(fd);
  int one = 1;
  // Set before connect, so the stream has no Nagle delay from its first byte.
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
    return Fail(NetStage::kNoDelay, errno, "TCP_NODELAY");
  }
  NetStatus st = ConnectWithin(fd, addr, timeout_ms, stop);
  if (!st.ok()) return st;
  *out = std::move(stream);
  return NetStatus::Ok();
}

NetStatus TcpListener::Listen(const std::string& ipv4, uint16_t port,
                              std::unique_ptr<TcpListener>* out) {
  out->reset();
  sockaddr_in addr;
  if (!ParseIpv4(ipv4, port, &addr))
    return {SocketError(EINVAL), NetStage::kAddress, "bad IPv4 address"};
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(NetStage::kSocket, errno, "socket");
  int one = 1;
  // The result is ignored; without address reuse, bind can still succeed.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // Fail reads errno before close(), which may change it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 64) != 0) {
    NetStatus st = Fail(NetStage::kIo, errno, "bind/listen");
    ::close(fd);
    return st;
  }
  socklen_t len = sizeof(addr);
  // Reads the bound address back, so port 0 turns into the port the system picked.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *out = std::make_unique<PosixTcpListener>(fd, ntohs(addr.sin_port));
  return NetStatus::Ok();
}

NetStatus UdpSocket::Open(const std::string& local_ipv4, uint16_t local_port,
                          const std::string& peer_ipv4, uint16_t peer_port,
                          std::unique_ptr<UdpSocket>* out) {
  out->reset();
  sockaddr_in local;
  sockaddr_in peer;
  // Both addresses are checked before any socket exists, so a bad address leaves nothing to close.
  if (!ParseIpv4(local_ipv4, local_port, &local) || !ParseIpv4(peer_ipv4, peer_port, &peer)) {
    return {SocketError(EINVAL), NetStage::kAddress, "bad IPv4 address"};
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(NetStage::kSocket, errno, "socket");
  // Wrapping at once closes the fd on every failure below.
  auto sock = std::make_unique<PosixUdpSocket>(fd);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    return Fail(NetStage::kIo, errno, "bind");
  }
  // connect on UDP sends nothing; it fixes the peer that Send uses, and recv then takes only that
  // peer's datagrams.
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
    return Fail(NetStage::kConnect, errno, "connect");
  }
  *out = std::move(sock);
  return NetStatus::Ok();
}

namespace {

class PosixUdpServer final : public UdpServer {
 public:
  explicit PosixUdpServer(int fd) : fd_(fd) {}
  ~PosixUdpServer() override { Close(); }

  RecvResult RecvFrom(std::span<uint8_t> buf, Deadline deadline, std::string* peer_ipv4,
                      uint16_t* peer_port) override {
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      // from is reset on each pass. MSG_TRUNC works as in PosixUdpSocket::Recv: the length is the
      // full datagram, and it is clamped below.
      ssize_t n = recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 0) {
        char ip[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
        *peer_ipv4 = ip;
        *peer_port = ntohs(from.sin_port);
        size_t got = static_cast<size_t>(n) < buf.size() ? static_cast<size_t>(n) : buf.size();
        return {RecvState::kData, got, 0};
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNREFUSED) {
        return {RecvState::kError, 0, errno};
      }
      int r = WaitFor(fd_, POLLIN, deadline);
      if (r == 0) return {RecvState::kDeadline, 0, 0};
      if (r < 0) return {RecvState::kError, 0, errno};
    }
  }

  NetStatus SendTo(std::span<const uint8_t> datagram, const std::string& peer_ipv4,
                   uint16_t peer_port) override {
    sockaddr_in to;
    if (!ParseIpv4(peer_ipv4, peer_port, &to)) {
      return {EINVAL, NetStage::kAddress, "bad IPv4 address"};
    }
    // Each reply gives its own destination, so one unconnected socket can answer many peers.
    if (sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) {
      return Fail(NetStage::kIo, errno, "sendto");
    }
    return NetStatus::Ok();
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

}  // namespace

NetStatus UdpServer::Bind(const std::string& local_ipv4, uint16_t local_port,
                          std::unique_ptr<UdpServer>* out) {
  out->reset();
  sockaddr_in local;
  if (!ParseIpv4(local_ipv4, local_port, &local)) {
    return {EINVAL, NetStage::kAddress, "bad IPv4 address"};
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(NetStage::kSocket, errno, "socket");
  // Wrapped before bind, so a failed bind closes the fd.
  auto sock = std::make_unique<PosixUdpServer>(fd);
  // No address reuse: a second server on the same address must fail, not share the datagrams.
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    return Fail(NetStage::kIo, errno, "bind");
  }
  *out = std::move(sock);
  return NetStatus::Ok();
}

}  // namespace zk::net
