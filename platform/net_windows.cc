// Winsock backend of platform/net.h.
//
// Every socket is switched to non-blocking mode once; waits use select() with the time left
// until the caller's deadline. Error numbers are WSAGetLastError() codes.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h must come before windows.h.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/net.h"

namespace zk::net {
namespace {

// error is already a Winsock number, so it is not mapped.
NetStatus Fail(NetStage stage, int error, const char* what) {
  return {error, stage, std::string(what) + ": " + ErrorText(error)};
}

// Must be called right after the Winsock call that failed, before any other call can overwrite
// WSAGetLastError().
NetStatus FailLast(NetStage stage, const char* what) {
  return Fail(stage, WSAGetLastError(), what);
}

// Time left until `deadline` for select(); zero once it has passed.
timeval TimeLeft(Deadline deadline) {
  // Rounds up like the POSIX MillisUntil, so a wait with under 1 ms left does not turn into a busy
  // loop of zero timeouts.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  if (left > INT_MAX) left = INT_MAX;
  timeval tv{};
  // Splits the milliseconds into the timeval's two fields: 1250 ms gives 1 s and 250000 us.
  tv.tv_sec = static_cast<long>(left / 1000);
  tv.tv_usec = static_cast<long>((left % 1000) * 1000);
  return tv;
}

// The fd_set macros of the Windows headers do not pass our warnings; one socket needs none.
fd_set SetOf(SOCKET s) {
  // Builds the set for one socket by hand: fd_count is 1 and the socket sits at index 0.
  fd_set set{};
  set.fd_count = 1;
  set.fd_array[0] = s;
  return set;
}

enum class Wait { kRead, kWrite };

// Waits until `s` is ready for `what` or `deadline` passes. Returns >0 when ready, 0 on the
// deadline, SOCKET_ERROR on error (WSAGetLastError() set).
int WaitFor(SOCKET s, Wait what, Deadline deadline) {
  fd_set set = SetOf(s);
  timeval tv = TimeLeft(deadline);
  // Winsock ignores the first argument. The set goes only in the read or the write position, with
  // no exception set, so a connect that fails does not show here; ConnectWithin runs its own
  // select.
  return select(0, what == Wait::kRead ? &set : nullptr, what == Wait::kWrite ? &set : nullptr,
                nullptr, &tv);
}

// Buffer sizes for send()/recv(), which take an int.
int Chunk(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

bool ParseIpv4(const std::string& text, uint16_t port, sockaddr_in* addr) {
  *addr = sockaddr_in{};
  addr->sin_family = AF_INET;
  addr->sin_port = htons(port);
  return inet_pton(AF_INET, text.c_str(), &addr->sin_addr) == 1;
}

std::string AddressText(const sockaddr_in& addr) {
  uint32_t ip = ntohl(addr.sin_addr.s_addr);
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu,
                (ip >> 8) & 0xFFu, ip & 0xFFu, static_cast<unsigned>(ntohs(addr.sin_port)));
  return text;
}

// FIONBIO with 1 makes send, recv and accept return WSAEWOULDBLOCK instead of blocking.
bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool SetNoDelay(SOCKET s) {
  BOOL on = TRUE;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) ==
         0;
}

// The result is ignored; bind still runs without the option.
void SetReuseAddress(SOCKET s) {
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
}

// Owns one socket handle.
class Socket {
 public:
  explicit Socket(SOCKET s) : s_(s) {}
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SOCKET get() const { return s_; }
  // Gives up ownership, so the destructor closes nothing; Listen uses this once setup has
  // succeeded.
  SOCKET release() {
    SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
  }
  void Close() {
    if (s_ != INVALID_SOCKET) {
      closesocket(s_);
      s_ = INVALID_SOCKET;
    }
  }

 private:
  SOCKET s_;
};

// Owns its socket through Socket, which closes it on destruction. The creator sets non-blocking
// mode, so send and recv pass no flags and every wait goes through WaitFor.
class WinTcpStream final : public TcpStream {
 public:
  explicit WinTcpStream(SOCKET s) : sock_(s) {}

  NetStatus SendAll(std::span<const uint8_t> data, Deadline deadline) override {
    size_t sent = 0;
    while (sent < data.size()) {
      // Chunk caps each call at INT_MAX bytes; the loop sends the rest.
      int n = send(sock_.get(), reinterpret_cast<const char*>(data.data() + sent),
                   Chunk(data.size() - sent), 0);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      // Read at once, before WaitFor can change it.
      int error = WSAGetLastError();
      if (n < 0 && error == WSAEWOULDBLOCK) {
        int r = WaitFor(sock_.get(), Wait::kWrite, deadline);
        if (r > 0) continue;
        if (r == 0) return Fail(NetStage::kIo, WSAETIMEDOUT, "send");
        // If select itself failed, its error replaces the one from send.
        error = WSAGetLastError();
      }
      return Fail(NetStage::kIo, error, "send");
    }
    return NetStatus::Ok();
  }

  RecvResult Recv(std::span<uint8_t> buf, Deadline deadline) override {
    for (;;) {
      int n = recv(sock_.get(), reinterpret_cast<char*>(buf.data()), Chunk(buf.size()), 0);
      // Reads before waiting, so queued bytes come back even after the deadline.
      if (n > 0) return {RecvState::kData, static_cast<size_t>(n), 0};
      if (n == 0) return {RecvState::kClosed, 0, 0};
      int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return {RecvState::kError, 0, error};
      int r = WaitFor(sock_.get(), Wait::kRead, deadline);
      if (r == 0) return {RecvState::kDeadline, 0, 0};
      if (r < 0) return {RecvState::kError, 0, WSAGetLastError()};
    }
  }

  // No flag is needed: the socket is non-blocking, so recv returns -1 with WSAEWOULDBLOCK once the
  // queue is empty, and 0 when the peer has closed; both end the loop.
  size_t DiscardPending() override {
    char scratch[4096];
    size_t dropped = 0;
    for (;;) {
      int n = recv(sock_.get(), scratch, sizeof(scratch), 0);
      if (n <= 0) return dropped;
      dropped += static_cast<size_t>(n);
    }
  }

  void Close() override { sock_.Close(); }

  std::string PeerName() const override {
    sockaddr_in addr{};
    int len = sizeof(addr);
    if (getpeername(sock_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "?";
    return AddressText(addr);
  }

 private:
  Socket sock_;
};

class WinTcpListener final : public TcpListener {
 public:
  WinTcpListener(SOCKET s, uint16_t port) : sock_(s), port_(port) {}

  NetStatus Accept(Deadline deadline, std::unique_ptr<TcpStream>* out) override {
    out->reset();
    // Waits for a pending connection on the listening socket until the deadline; timing out
    // returns ok with *out null.
    int r = WaitFor(sock_.get(), Wait::kRead, deadline);
    if (r == 0) return NetStatus::Ok();
    if (r < 0) return FailLast(NetStage::kIo, "select");
    SOCKET s = accept(sock_.get(), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      int error = WSAGetLastError();
      // The client gave up between the wake-up and the accept: nothing to hand out.
      if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) return NetStatus::Ok();
      return Fail(NetStage::kIo, error, "accept");
    }
    // Wrapped before the options, so a failure below closes the accepted socket.
    auto stream = std::make_unique<WinTcpStream>(s);
    // The accepted socket is put into non-blocking mode here, which the stream's flag-free recv
    // and send depend on.
    if (!SetNonBlocking(s)) return FailLast(NetStage::kOption, "FIONBIO");
    if (!SetNoDelay(s)) return FailLast(NetStage::kNoDelay, "TCP_NODELAY");
    *out = std::move(stream);
    return NetStatus::Ok();
  }

  uint16_t port() const override { return port_; }
  void Close() override { sock_.Close(); }

 private:
  Socket sock_;
  uint16_t port_;
};

class WinUdpSocket final : public UdpSocket {
 public:
  explicit WinUdpSocket(SOCKET s) : sock_(s) {}

  // Sends once and never waits; a full buffer fails with WSAEWOULDBLOCK.
  NetStatus Send(std::span<const uint8_t> datagram) override {
    if (send(sock_.get(), reinterpret_cast<const char*>(datagram.data()), Chunk(datagram.size()),
             0) < 0) {
      return FailLast(NetStage::kIo, "send");
    }
    return NetStatus::Ok();
  }

  RecvResult Recv(std::span<uint8_t> buf, Deadline deadline) override {
    for (;;) {
      int n = recv(sock_.get(), reinterpret_cast<char*>(buf.data()), Chunk(buf.size()), 0);
      // n == 0 is an empty datagram and counts as kData with count 0.
      if (n >= 0) return {RecvState::kData, static_cast<size_t>(n), 0};
      int error = WSAGetLastError();
      // A datagram larger than the buffer fills it and reports WSAEMSGSIZE.
      if (error == WSAEMSGSIZE) return {RecvState::kData, buf.size(), 0};
      // An earlier datagram that the peer refused reports WSAECONNRESET here; keep waiting.
      if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) return {RecvState::kError, 0, error};
      int r = WaitFor(sock_.get(), Wait::kRead, deadline);
      if (r == 0) return {RecvState::kDeadline, 0, 0};
      if (r < 0) return {RecvState::kError, 0, WSAGetLastError()};
    }
  }

  void Close() override { sock_.Close(); }

 private:
  Socket sock_;
};

// Creates a non-blocking socket of `type`; *out stays INVALID_SOCKET on failure.
NetStatus NewSocket(int type, int protocol, SOCKET* out) {
  *out = INVALID_SOCKET;
  // The socket blocks until SetNonBlocking is called; each caller calls it before doing any I/O.
  SOCKET s = socket(AF_INET, type, protocol);
  if (s == INVALID_SOCKET) return FailLast(NetStage::kSocket, "socket");
  *out = s;
  return NetStatus::Ok();
}

// Connects the non-blocking socket `s`, waiting at most `timeout_ms`. A failed connect shows in
// the exception set of select(); SO_ERROR holds its reason.
NetStatus ConnectWithin(SOCKET s, const sockaddr_in& addr, uint32_t timeout_ms,
                        const std::stop_token& stop) {
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    return NetStatus::Ok();
  }
  int error = WSAGetLastError();
  // WSAEWOULDBLOCK is how Winsock reports a non-blocking connect that is still under way; anything
  // else fails now.
  if (error != WSAEWOULDBLOCK) return Fail(NetStage::kConnect, error, "connect");
  Deadline deadline = DeadlineIn(timeout_ms);
  int r = 0;
  do {
    // In slices, so that a stop request ends the wait.
    if (stop.stop_requested()) return Fail(NetStage::kConnect, WSAECANCELLED, "connect");
    fd_set writable = SetOf(s);
    // A refused connect shows in this exception set; without it, the wait would run on to the
    // deadline.
    fd_set failed = SetOf(s);
    // Each select lasts at most kConnectStopCheckMs, so a stop is seen within about 20 ms, and the
    // loop stops once the real deadline has passed.
    timeval tv = TimeLeft(std::min(deadline, DeadlineIn(kConnectStopCheckMs)));
    r = select(0, nullptr, &writable, &failed, &tv);
  } while (r == 0 && Clock::now() < deadline);
  // Every slice timed out and the deadline has passed: report WSAETIMEDOUT.
  if (r == 0) return Fail(NetStage::kConnect, WSAETIMEDOUT, "connect");
  if (r < 0) return FailLast(NetStage::kConnect, "connect");
  int so_error = 0;
  int len = sizeof(so_error);
  // The socket can be in either set; SO_ERROR tells them apart, with 0 meaning connected, and a
  // refused connect gives WSAECONNREFUSED.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len) != 0) {
    return FailLast(NetStage::kConnect, "connect");
  }
  if (so_error != 0) return Fail(NetStage::kConnect, so_error, "connect");
  return NetStatus::Ok();
}

}  // namespace

NetStatus Startup() {
  // WSAStartup runs once per process; the library stays started until the process ends.
  static const int error = [] {
    WSADATA data;
    // The result is cached in the static, so a failed startup makes every later call fail with the
    // same error, without another try.
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (error != 0) return Fail(NetStage::kStartup, error, "WSAStartup");
  return NetStatus::Ok();
}

int SocketError(int system_error) { return system_error; }  // Winsock numbers already

std::string ErrorText(int error) {
  char text[256];
  // Asks the system for the text of the number; 256 bytes bound the message.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(error), 0, text, sizeof(text), nullptr);
  // Trims the trailing line break, spaces and full stop, so "... refused.\r\n" ends at "refused".
  while (n > 0 &&
         (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  // A number the system has no text for still gives a readable message.
  if (n == 0) return "Winsock error " + std::to_string(error);
  // Appends the number, as in "... (10061)".
  return std::string(text, n) + " (" + std::to_string(error) + ")";
}

// The steps follow the order in which a connection is set up: library, socket, address,
// options, connect.
NetStatus TcpStream::Connect(const std::string& ipv4, uint16_t port, uint32_t timeout_ms,
                             std::unique_ptr<TcpStream>* out, std::stop_token stop) {
  out->reset();
  // Runs on every call; after the first, it only reads the cached result.
  NetStatus st = Startup();
  if (!st.ok()) return st;
  SOCKET s;
  st = NewSocket(SOCK_STREAM, IPPROTO_TCP, &s);
  if (!st.ok()) return st;
  // Wrapped at once, so each early return below closes the socket.
  auto stream = std::make_unique<WinTcpStream>(s);
  sockaddr_in addr;
  // The address is checked after the socket exists; the wrapper closes the socket on this return.
  if (!ParseIpv4(ipv4, port, &addr)) return {WSAEINVAL, NetStage::kAddress, "bad IPv4 address"};
  if (!SetNoDelay(s)) return FailLast(NetStage::kNoDelay, "TCP_NODELAY");
  if (!SetNonBlocking(s)) return FailLast(NetStage::kOption, "FIONBIO");
  st = ConnectWithin(s, addr, timeout_ms, stop);
  if (!st.ok()) return st;
  *out = std::move(stream);
  return NetStatus::Ok();
}

NetStatus TcpListener::Listen(const std::string& ipv4, uint16_t port,
                              std::unique_ptr<TcpListener>* out) {
  out->reset();
  NetStatus st = Startup();
  if (!st.ok()) return st;
  sockaddr_in addr;
  if (!ParseIpv4(ipv4, port, &addr)) return {WSAEINVAL, NetStage::kAddress, "bad IPv4 address"};
  SOCKET raw;
  st = NewSocket(SOCK_STREAM, IPPROTO_TCP, &raw);
  if (!st.ok()) return st;
  // Socket owns the handle until release, so each failure return below closes it.
  Socket s(raw);
  if (!SetNonBlocking(raw)) return FailLast(NetStage::kOption, "FIONBIO");
  SetReuseAddress(raw);
  if (bind(raw, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(raw, 64) != 0) {
    // Reports the error of whichever of bind or listen failed, since the || skips listen when bind
    // fails.
    return FailLast(NetStage::kIo, "bind/listen");
  }
  int len = sizeof(addr);
  // Reads back the bound address, so port 0 gives the port the system chose.
  if (getsockname(raw, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return FailLast(NetStage::kIo, "getsockname");
  }
  *out = std::make_unique<WinTcpListener>(s.release(), ntohs(addr.sin_port));
  return NetStatus::Ok();
}

NetStatus UdpSocket::Open(const std::string& local_ipv4, uint16_t local_port,
                          const std::string& peer_ipv4, uint16_t peer_port,
                          std::unique_ptr<UdpSocket>* out) {
  out->reset();
  NetStatus st = Startup();
  if (!st.ok()) return st;
  sockaddr_in local;
  sockaddr_in peer;
  if (!ParseIpv4(local_ipv4, local_port, &local) || !ParseIpv4(peer_ipv4, peer_port, &peer)) {
    return {WSAEINVAL, NetStage::kAddress, "bad IPv4 address"};
  }
  SOCKET s;
  st = NewSocket(SOCK_DGRAM, IPPROTO_UDP, &s);
  if (!st.ok()) return st;
  // Wrapped before the options, so any failure below closes the socket.
  auto sock = std::make_unique<WinUdpSocket>(s);
  if (!SetNonBlocking(s)) return FailLast(NetStage::kOption, "FIONBIO");
  SetReuseAddress(s);
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return FailLast(NetStage::kIo, "bind");
  }
  // Sends nothing; it fixes the peer that send uses and limits recv to datagrams from that peer.
  if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
    return FailLast(NetStage::kConnect, "connect");
  }
  *out = std::move(sock);
  return NetStatus::Ok();
}

}  // namespace zk::net
