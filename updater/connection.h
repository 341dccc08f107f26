// Reaching the page server's connections from outside the HTTP library, which hands its
// handlers only the request: a connection is found by its two ends.
#ifndef ZK_UPDATER_CONNECTION_H_
#define ZK_UPDATER_CONNECTION_H_

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zk::updater {

// Ends the reading side of the TCP connection between `peer_address`:`peer_port` and this
// program's `local_port`: what the peer still sends is never read, and the serving thread sees
// the end of the connection after its answer. POSIX: connection_posix.cc; on Windows it does
// nothing (connection_windows.cc), and the connection ends at the HTTP library's limits.
void StopReading(const std::string& peer_address, int peer_port, int local_port);

// Closes the connections to `local_port` whose next request has not arrived whole within
// `limit`: counted from when the connection was first seen, or from the answer to its previous
// request. A connection whose request is being answered (from Busy to Answered) is left alone.
// POSIX: a thread of its own looks at the process's sockets four times a second; on Windows it
// does nothing. Busy and Answered may be called from any thread.
class RequestTimer {
 public:
  RequestTimer(int local_port, std::chrono::milliseconds limit);
  ~RequestTimer();
  RequestTimer(const RequestTimer&) = delete;
  RequestTimer& operator=(const RequestTimer&) = delete;

  void Busy(const std::string& peer_address, int peer_port);
  void Answered(const std::string& peer_address, int peer_port);

 private:
  struct Peer {
    std::chrono::steady_clock::time_point since;
    bool busy = false;
    bool seen = false;  // in the last look at the sockets
  };
  void Watch();
  void Look();

  const int local_port_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;                      // guards everything below
  std::map<std::string, Peer> peers_;  // by "address:port"
  bool ending_ = false;
  std::thread watcher_;  // last: it starts once everything above is set
};

}  // namespace zk::updater

#endif  // ZK_UPDATER_CONNECTION_H_
