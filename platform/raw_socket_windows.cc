// Winsock backend of platform/raw_socket.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

#include "platform/raw_socket.h"

namespace zk::net {
namespace {

// Buffer sizes for send()/recv(), which take an int.
int ChunkSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

Readiness WaitRawSocket(RawSocket socket, SocketWait what, std::chrono::milliseconds timeout) {
  auto ms = timeout.count();
  if (ms < 0) ms = 0;
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = what == SocketWait::kRead ? POLLRDNORM : POLLWRNORM;
  int r = WSAPoll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<INT>(ms));
  if (r == SOCKET_ERROR || (p.revents & POLLNVAL) != 0) return Readiness::kFailed;
  // POLLHUP and POLLERR count as ready: the next receive or send tells what happened.
  return r == 0 ? Readiness::kTimeout : Readiness::kReady;
}

long ReceiveRawSocket(RawSocket socket, char* buf, size_t size) {
  int n = recv(static_cast<SOCKET>(socket), buf, ChunkSize(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

long SendRawSocket(RawSocket socket, const char* data, size_t size) {
  int n = send(static_cast<SOCKET>(socket), data, ChunkSize(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool RawSocketAddress(RawSocket socket, bool peer, std::string* ip, int* port) {
  sockaddr_in addr{};
  int size = sizeof(addr);
  int r = peer
              ? getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&addr), &size)
              : getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&addr), &size);
  if (r != 0 || addr.sin_family != AF_INET) return false;
  char text[INET_ADDRSTRLEN] = "";
  if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text)) == nullptr) return false;
  *ip = text;
  *port = ntohs(addr.sin_port);
  return true;
}

void CloseRawSocket(RawSocket socket) {
  shutdown(static_cast<SOCKET>(socket), SD_BOTH);
  closesocket(static_cast<SOCKET>(socket));
}

}  // namespace zk::net
