// A connected TCP socket that another library accepted (the page server's), used through its
// system handle: waiting, receiving, sending, its addresses and its close. One backend per OS
// (raw_socket_posix.cc: poll; raw_socket_windows.cc: WSAPoll), so no wait depends on the
// handle's number (select's FD_SETSIZE).
//
// Every function may be called from any thread; one socket is used by one thread at a time.
#ifndef ZK_PLATFORM_RAW_SOCKET_H_
#define ZK_PLATFORM_RAW_SOCKET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::net {

// The system's socket handle: SOCKET on Windows, a descriptor elsewhere.
#ifdef _WIN32
using RawSocket = uintptr_t;
#else
using RawSocket = int;
#endif

enum class SocketWait { kRead, kWrite };

enum class Readiness {
  kReady,    // ready for the operation (for reading also: the end, or an error to fetch)
  kTimeout,  // nothing within the time
  kFailed,   // the wait itself failed (a bad handle)
};

// Waits until `socket` is ready for `what`, at most `timeout` (zero: looks without waiting).
Readiness WaitRawSocket(RawSocket socket, SocketWait what, std::chrono::milliseconds timeout);

// Receives what has arrived, at most `size` bytes, without waiting beyond what one receive
// does. Returns the count, 0 at the orderly end of the peer's data, -1 on failure.
long ReceiveRawSocket(RawSocket socket, char* buf, size_t size);

// Sends at most `size` bytes once (never raising SIGPIPE). Returns the count, -1 on failure.
long SendRawSocket(RawSocket socket, const char* data, size_t size);

// The IPv4 address ("a.b.c.d") and port of the socket's own end (`peer` false) or of its peer;
// false, with both left alone, when the system cannot tell.
bool RawSocketAddress(RawSocket socket, bool peer, std::string* ip, int* port);

// Ends both directions (the peer sees the end) and closes the handle; the socket must not be
// used afterwards.
void CloseRawSocket(RawSocket socket);

}  // namespace zk::net

#endif  // ZK_PLATFORM_RAW_SOCKET_H_
