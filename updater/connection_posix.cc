#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "updater/connection.h"

namespace zk::updater {
namespace {

std::string PeerKey(const std::string& address, int port) {
  return address + ":" + std::to_string(port);
}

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

// "address:port" of the peer of a connection of `fd` to `local_port`; empty for anything else.
std::string PeerOf(int fd, int local_port) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t size = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return "";
  if (local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) return "";
  size = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return "";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
  return PeerKey(text, ntohs(peer.sin_port));
}

}  // namespace

void StopReading(const std::string& peer_address, int peer_port, int local_port) {
  const std::string key = PeerKey(peer_address, peer_port);
  for (int fd : OpenDescriptors()) {
    if (PeerOf(fd, local_port) == key) {
      shutdown(fd, SHUT_RD);
      return;
    }
  }
}

RequestTimer::RequestTimer(int local_port, std::chrono::milliseconds limit)
    : local_port_(local_port), limit_(limit), watcher_([this] { Watch(); }) {}

RequestTimer::~RequestTimer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ending_ = true;
  }
  watcher_.join();
}

void RequestTimer::Busy(const std::string& peer_address, int peer_port) {
  std::lock_guard<std::mutex> lock(mu_);
  Peer& p = peers_[PeerKey(peer_address, peer_port)];
  p.busy = true;
  p.seen = true;
}

void RequestTimer::Answered(const std::string& peer_address, int peer_port) {
  std::lock_guard<std::mutex> lock(mu_);
  Peer& p = peers_[PeerKey(peer_address, peer_port)];
  p.busy = false;
  p.seen = true;
  p.since = std::chrono::steady_clock::now();
}

void RequestTimer::Watch() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ending_) return;
    }
    Look();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void RequestTimer::Look() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, p] : peers_) p.seen = false;
  for (int fd : OpenDescriptors()) {
    std::string key = PeerOf(fd, local_port_);
    if (key.empty()) continue;
    auto [it, fresh] = peers_.try_emplace(key, Peer{now});
    Peer& p = it->second;
    p.seen = true;
    // Late: the serving thread's next read fails, and it closes the connection.
    if (!fresh && !p.busy && now - p.since > limit_) shutdown(fd, SHUT_RDWR);
  }
  std::erase_if(peers_, [](const auto& entry) { return !entry.second.seen; });
}

}  // namespace zk::updater
