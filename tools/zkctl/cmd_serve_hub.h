// The socketcand side of zkctl serve: the listening socket, the clients and their queues.
// POSIX only (poll).
//
// Threads: `Run` runs on one thread (the main thread), which alone touches the sockets. Frames
// come in through `Publish`, the frames clients sent go out through `TakeSends`, and `Answer`
// queues an answer for one client; these are called by the bus thread and, through
// Options::on_sends, by the `Run` thread itself (so that a send reaches the bus without waiting
// for another thread). `mu_` guards everything both threads touch; each client's socket and
// partly written bytes belong to the `Run` thread alone.
//
// Each client has a bounded queue of frames: when it falls behind, its oldest frames are dropped
// and counted, so a slow client never holds up another or the bus thread.
#ifndef ZK_TOOLS_ZKCTL_CMD_SERVE_HUB_H_
#define ZK_TOOLS_ZKCTL_CMD_SERVE_HUB_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "tools/zkctl/can_frame.h"

namespace zk::ctl {

// A frame a client sent, for the bus thread to write.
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
    std::function<void(const std::string&)> note;  // messages for people (Run thread)
    // When not empty: the UDP discovery beacon (socketcand's CANBeacon XML) sent every
    // kBeaconInterval to beacon_to, port 42000.
    std::string beacon_to;
    std::string beacon;
    // Called on the Run thread, without mu_ held, after clients sent frames and before their
    // answers are written: takes the sends (TakeSends), writes them and publishes what came.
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
  void Run(const std::function<bool()>& stop);

  // Bus thread: one frame element for every client in raw mode.
  void Publish(const std::vector<std::string>& frames);
  // Bus thread: an answer for one client (ignored when it is gone).
  void Answer(uint64_t client, std::string element);
  // Moves up to `max` waiting sends into *out, in the order clients sent them.
  void TakeSends(size_t max, std::vector<ClientSend>* out);
  // Bus thread: waits up to `wait` for a send to wait or for WakeBus.
  void WaitForSends(std::chrono::microseconds wait);
  // Any thread: makes WaitForSends return at once (for stopping).
  void WakeBus();

 private:
  struct Client;

  void Accept();
  // Reads what the client sent and handles its commands; false when it closed.
  bool ReadFrom(Client* c);
  void Handle(Client* c, const std::string& element);
  void Reply(Client* c, std::string element);
  // Writes what the client has; false when the client is to be closed.
  bool WriteTo(Client* c);
  bool SendsWaiting();
  void SendBeacon();
  void Close(uint64_t id);
  void Wake();
  void DrainWake();

  Options options_;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  int beacon_fd_ = -1;
  uint16_t port_ = 0;
  uint64_t next_id_ = 1;

  sync::Mutex mu_;
  std::map<uint64_t, std::unique_ptr<Client>> clients_ GUARDED_BY(mu_);
  std::deque<ClientSend> sends_ GUARDED_BY(mu_);
  bool bus_woken_ GUARDED_BY(mu_) = false;
  std::condition_variable sends_cv_;
};

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_CMD_SERVE_HUB_H_
