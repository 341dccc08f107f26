// POSIX backend of platform/raw_socket.h.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/raw_socket.h"

namespace zk::net {

Readiness WaitRawSocket(RawSocket socket, SocketWait what, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left < 0) left = 0;
    pollfd p{socket, static_cast<short>(what == SocketWait::kRead ? POLLIN : POLLOUT), 0};
    int r = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p.revents & POLLNVAL) != 0) return Readiness::kFailed;
    // POLLHUP and POLLERR count as ready: the next receive or send tells what happened.
    return r == 0 ? Readiness::kTimeout : Readiness::kReady;
  }
}

long ReceiveRawSocket(RawSocket socket, char* buf, size_t size) {
  for (;;) {
    ssize_t n = recv(socket, buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

long SendRawSocket(RawSocket socket, const char* data, size_t size) {
  for (;;) {
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool RawSocketAddress(RawSocket socket, bool peer, std::string* ip, int* port) {
  sockaddr_in addr{};
  socklen_t size = sizeof(addr);
  int r = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&addr), &size)
               : getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &size);
  if (r != 0 || addr.sin_family != AF_INET) return false;
  char text[INET_ADDRSTRLEN] = "";
  if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text)) == nullptr) return false;
  *ip = text;
  *port = ntohs(addr.sin_port);
  return true;
}

void CloseRawSocket(RawSocket socket) {
  shutdown(socket, SHUT_RDWR);
  close(socket);
}

}  // namespace zk::net
