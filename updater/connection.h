// Reaching one of the page server's connections from its serving thread, which the HTTP library
// hands only the request: the connection is found by its two ends.
#ifndef ZK_UPDATER_CONNECTION_H_
#define ZK_UPDATER_CONNECTION_H_

#include <string>

namespace zk::updater {

// Ends the reading side of the TCP connection between `peer_address`:`peer_port` and this
// program's `local_port`: what the peer still sends is never read, and the serving thread sees
// the end of the connection after its answer. POSIX: connection_posix.cc; on Windows it does
// nothing (connection_windows.cc), and the connection ends at the HTTP library's limits.
void StopReading(const std::string& peer_address, int peer_port, int local_port);

}  // namespace zk::updater

#endif  // ZK_UPDATER_CONNECTION_H_
