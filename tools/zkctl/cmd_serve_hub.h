// The socketcand side of zkctl serve: the listening socket, the clients, their commands and what
// is written to them. POSIX only (poll).
//
// Threads: `Run` runs on one thread, the serving thread. It alone accepts, reads and closes
// clients, and it calls Options::on_sends (without mu_ held) after clients sent frames, so a send
// reaches the bus without waiting for another thread. `Publish`, `Answer` and `TakeSends` may be
// called from any thread, the serving thread included (from on_sends).
//
// Writing: whoever publishes a frame or answers a client writes it to the client's socket at
// once, without blocking (the bus thread for what it read; the serving thread for answers to
// commands and for what the read after a send brought). Only what the socket does not take waits
// in the client's queue; the serving thread writes it when poll says the socket has room, and is
// woken for that only when it is not watching that client already. A client that falls behind
// loses its oldest queued frames, counted, so a slow client never holds up another, the bus or
// the serving thread.
//
// Locks: `mu_` guards the client table, each client's output (unwritten bytes, queued frames,
// raw mode, hold, drop count), the sends and what the serving thread watches. Sockets are written
// only with mu_ held, so elements never interleave or split. The hub calls nothing of its
// callers with mu_ held; callers may hold locks of their own when they call in (zkctl serve holds
// its bus lock while it publishes, so frames reach clients in the order they were read): their
// locks come before mu_.
#ifndef ZK_TOOLS_ZKCTL_CMD_SERVE_HUB_H_
#define ZK_TOOLS_ZKCTL_CMD_SERVE_HUB_H_

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.h"
#include "tools/zkctl/can_frame.h"

namespace zk::ctl {

// A frame a client sent, for the bus to write.
struct ClientSend {
  uint64_t client = 0;
  CanFrame frame;
};

class ServeHub {
 public:
  struct Options {
    std::string bus = "can0";    // the one bus name `open` accepts
    size_t queue_frames = 8192;  // per client, before the oldest are dropped
    size_t send_backlog = 1024;  // frames waiting for the bus before clients are not read
    std::function<void(const std::string&)> note;  // messages for people (serving thread)
    // When not empty: the UDP discovery beacon (socketcand's CANBeacon XML) sent every
    // kBeaconInterval to beacon_to, port 42000.
    std::string beacon_to;
    std::string beacon;
    // Called on the serving thread, without mu_ held, after clients sent frames: takes the sends
    // (TakeSends), all of them unless writing failed, writes them and publishes what came.
    std::function<void()> on_sends;
  };

  explicit ServeHub(Options options);
  ~ServeHub();

  // Binds and listens on `ipv4`:`port` (port 0: any free port). On failure returns false with
  // *error set.
  bool Listen(const std::string& ipv4, uint16_t port, std::string* error);
  uint16_t port() const { return port_; }
  // Sets Options::beacon_to and beacon; before Run.
  void set_beacon(std::string to, std::string beacon) {
    options_.beacon_to = std::move(to);
    options_.beacon = std::move(beacon);
  }
  // Sets Options::on_sends; before Run.
  void set_on_sends(std::function<void()> f) { options_.on_sends = std::move(f); }

  // Serves clients until `stop()` answers true (looked at least every 100 ms and after every
  // wake-up). Closes every client before it returns.
  void Run(const std::function<bool()>& stop) EXCLUDES(mu_);

  // Any thread: one frame element each ("< frame ... >") for every client in raw mode, written
  // at once where the client's socket takes it.
  void Publish(const std::vector<std::string>& frames) EXCLUDES(mu_);
  // Any thread: an answer for one client (ignored when it is gone).
  void Answer(uint64_t client, std::string_view element) EXCLUDES(mu_);
  // Any thread: moves up to `max` waiting sends into *out, in the order clients sent them.
  void TakeSends(size_t max, std::vector<ClientSend>* out) EXCLUDES(mu_);
  // Any thread: whether sends wait for TakeSends.
  bool SendsWaiting() EXCLUDES(mu_);

 private:
  struct Client;

  // The serving thread's steps.
  int PreparePoll() EXCLUDES(mu_);
  void ServeClients() EXCLUDES(mu_);
  void CloseAll() EXCLUDES(mu_);
  void Accept() EXCLUDES(mu_);
  // Reads what the client sent and handles its commands; false when it closed.
  bool ReadFrom(Client* c) EXCLUDES(mu_);
  void Handle(Client* c, const std::string& element) EXCLUDES(mu_);
  void Reply(Client* c, std::string_view element) EXCLUDES(mu_);
  // Writes what waits when the socket has `room`; false when the client is to be closed.
  bool Writable(Client* c, bool room) EXCLUDES(mu_);
  void SendBeacon();
  void Close(Client* c) EXCLUDES(mu_);

  // Output, with mu_ held.
  void Deliver(Client* c, const std::vector<std::string>& frames, std::string_view joined)
      REQUIRES(mu_);
  void Queue(Client* c, const std::string& frame) REQUIRES(mu_);
  void PutAnswer(Client* c, std::string_view element) REQUIRES(mu_);
  // Writes the unwritten bytes and the queued frames while the socket takes them.
  void Flush(Client* c) REQUIRES(mu_);
  // Writes as much of `bytes` as the socket takes at once; how much that was.
  size_t SendNow(Client* c, std::string_view bytes) REQUIRES(mu_);
  // Whether the client has output the serving thread must see to but is not watching.
  bool Unwatched(const Client* c) const REQUIRES(mu_);

  void Wake();
  void DrainWake();

  Options options_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  int beacon_fd_ = -1;
  uint16_t port_ = 0;
  uint64_t next_id_ = 1;  // serving thread

  // The serving thread's poll set: the listener, the wake-up pipe, then one per client.
  std::vector<pollfd> poll_fds_;
  std::vector<Client*> poll_clients_;

  sync::Mutex mu_;
  std::map<uint64_t, std::unique_ptr<Client>> clients_ GUARDED_BY(mu_);
  std::deque<ClientSend> sends_ GUARDED_BY(mu_);
  // True while the serving thread waits in poll: output it does not watch needs a wake-up then
  // (otherwise it looks at every client before it waits again).
  bool polling_ GUARDED_BY(mu_) = false;
  std::string joined_ GUARDED_BY(mu_);  // Publish's frames with their separators
};

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_CMD_SERVE_HUB_H_
