// TCP and UDP sockets with deadlines, one backend per OS (net_posix.cc, net_windows.cc).
//
// Every wait is bounded by a deadline on the monotonic clock; nothing here sleeps in a loop.
// Objects are movable, not copyable, and own their socket. One object may be used by one
// thread at a time; callers that share a stream serialise access themselves.
#ifndef ZK_PLATFORM_NET_H_
#define ZK_PLATFORM_NET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

namespace zk::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// How often a connect in progress looks whether it is to stop.
inline constexpr uint32_t kConnectStopCheckMs = 20;
// The error of a connect that was stopped (WSAECANCELLED).
inline constexpr int kConnectCancelled = 10103;

inline Deadline DeadlineIn(uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// The step of a socket operation that failed, so callers can name it.
enum class NetStage { kNone, kStartup, kSocket, kNoDelay, kOption, kAddress, kConnect, kIo };

// Outcome of a socket operation. `error` is a Winsock error number on every platform (POSIX
// errno values are mapped to the Winsock number of the same meaning, SocketError), 0 on
// success, so that it never reads as a J2534 status; `stage` names the failed step. The text is
// for people.
struct [[nodiscard]] NetStatus {
  int error = 0;
  NetStage stage = NetStage::kNone;
  std::string text;

  bool ok() const { return error == 0; }
  static NetStatus Ok() { return {}; }
};

// Result of one receive: bytes received, or a state that ended the wait.
enum class RecvState {
  kData,      // `count` > 0 bytes were stored
  kDeadline,  // the deadline passed with nothing received
  kClosed,    // the peer closed the connection in order
  kError,     // the socket failed; see `error`
};

struct RecvResult {
  RecvState state = RecvState::kDeadline;
  size_t count = 0;
  int error = 0;  // a Winsock number, as NetStatus::error
};

// Initialises the socket library of the platform (Winsock); a no-op on POSIX.
// Safe to call from several threads and more than once.
NetStatus Startup();

// A connected TCP stream with Nagle's algorithm switched off.
class TcpStream {
 public:
  virtual ~TcpStream() = default;

  // Connects to a dotted-decimal IPv4 address (no name lookup) within `timeout_ms`: one
  // attempt for the whole time. A stop requested on `stop` ends the wait within
  // kConnectStopCheckMs with error 10103 (WSAECANCELLED).
  static NetStatus Connect(const std::string& ipv4, uint16_t port, uint32_t timeout_ms,
                           std::unique_ptr<TcpStream>* out, std::stop_token stop = {});

  // Sends every byte, waiting at most until `deadline`.
  virtual NetStatus SendAll(std::span<const uint8_t> data, Deadline deadline) = 0;

  // Receives up to `buf.size()` bytes, waiting until at least one byte arrived or `deadline`
  // passed. A deadline in the past polls without waiting.
  virtual RecvResult Recv(std::span<uint8_t> buf, Deadline deadline) = 0;

  // Discards whatever has already arrived, without waiting; returns the number of bytes dropped.
  virtual size_t DiscardPending() = 0;

  // Closes the connection; later calls fail. Idempotent.
  virtual void Close() = 0;

  // Local and peer address as "a.b.c.d:port", for messages.
  virtual std::string PeerName() const = 0;
};

// A listening TCP socket (used by the simulated adapter and by tests).
class TcpListener {
 public:
  virtual ~TcpListener() = default;

  // Binds to `ipv4`:`port` with address reuse and listens. Port 0 picks a free port.
  static NetStatus Listen(const std::string& ipv4, uint16_t port,
                          std::unique_ptr<TcpListener>* out);

  // Waits until `deadline` for a connection. On success *out holds it; on the deadline returns
  // ok with *out null.
  virtual NetStatus Accept(Deadline deadline, std::unique_ptr<TcpStream>* out) = 0;

  virtual uint16_t port() const = 0;
  virtual void Close() = 0;
};

// A UDP socket bound to a local port and connected to one peer.
class UdpSocket {
 public:
  virtual ~UdpSocket() = default;

  // Binds to `local_ipv4`:`local_port` (address reuse on) and connects to `peer_ipv4`:`peer_port`.
  static NetStatus Open(const std::string& local_ipv4, uint16_t local_port,
                        const std::string& peer_ipv4, uint16_t peer_port,
                        std::unique_ptr<UdpSocket>* out);

  virtual NetStatus Send(std::span<const uint8_t> datagram) = 0;
  // Receives one datagram into `buf` (truncated to its size), waiting until `deadline`.
  virtual RecvResult Recv(std::span<uint8_t> buf, Deadline deadline) = 0;
  virtual void Close() = 0;
};

// A UDP socket bound to a local address and not connected: it receives datagrams from any peer
// and answers each at its sender's address (the simulated adapter's boot loader). POSIX backend
// only: the simulator does not run on Windows.
class UdpServer {
 public:
  virtual ~UdpServer() = default;

  // Binds to `local_ipv4`:`local_port`, without address reuse.
  static NetStatus Bind(const std::string& local_ipv4, uint16_t local_port,
                        std::unique_ptr<UdpServer>* out);

  // Receives one datagram into `buf` (truncated to its size), waiting until `deadline`; on data
  // *peer_ipv4 and *peer_port name its sender.
  virtual RecvResult RecvFrom(std::span<uint8_t> buf, Deadline deadline, std::string* peer_ipv4,
                              uint16_t* peer_port) = 0;
  virtual NetStatus SendTo(std::span<const uint8_t> datagram, const std::string& peer_ipv4,
                           uint16_t peer_port) = 0;
  virtual void Close() = 0;
};

// Text of a socket error number (a Winsock number, as in NetStatus::error).
std::string ErrorText(int error);

// The Winsock number of the same meaning as the system's error `system_error` (on Windows the
// number itself; on POSIX an errno value, mapped by a table; one without a counterpart becomes
// 10107, WSASYSCALLFAILURE). 0 stays 0.
int SocketError(int system_error);

}  // namespace zk::net

#endif  // ZK_PLATFORM_NET_H_
