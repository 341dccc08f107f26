#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "updater/connection.h"

namespace zk::updater {
namespace {

// The open descriptors of this process (Linux: /proc/self/fd; elsewhere the first 1024).
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    return fds;
  }
  for (int fd = 0; fd < 1024; ++fd) fds.push_back(fd);
  return fds;
}

bool Ends(int fd, const std::string& peer_address, int peer_port, int local_port) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t size = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
  if (local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) return false;
  size = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
  return ntohs(peer.sin_port) == peer_port && peer_address == text;
}

}  // namespace

void StopReading(const std::string& peer_address, int peer_port, int local_port) {
  for (int fd : OpenDescriptors()) {
    if (Ends(fd, peer_address, peer_port, local_port)) {
      shutdown(fd, SHUT_RD);
      return;
    }
  }
}

}  // namespace zk::updater
