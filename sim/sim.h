// zksim: a simulated Zentrik adapter on a TCP address of the caller's choice.
//
// It speaks the framed request/reply protocol: every request is answered with one reply that
// carries the request's counter plus one. It serves several connections at once, each on a
// thread of its own, and keeps per-connection state as the adapter does.
//
// Tests script it: faults for the replies of coming requests, and a record of every request
// received. All public members are thread-safe.
#ifndef ZK_SIM_SIM_H_
#define ZK_SIM_SIM_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/limits.h"
#include "platform/net.h"
#include "sim/boot_loader.h"
#include "sim/vehicle.h"

namespace zk::sim {

inline constexpr uint16_t kDefaultPort = link::kAdapterPort;

// What the adapter reports about itself.
struct Identity {
  uint16_t hw_type = 0xFF04;
  uint32_t fw_version = 0x00010203;
  uint32_t serial = 100001;
};

// A fault applied to the reply of one request. Fields combine: for example a delay with a split
// sends the pieces after the delay.
struct ReplyFault {
  uint8_t letter = 0;     // request letter it applies to; 0 = any
  uint32_t delay_ms = 0;  // wait before replying (a late reply: longer than the client waits)
  // Hold the reply until the client's next request has arrived on the connection, then send it
  // before handling that request: a reply that is late for certain, whatever the machine's load.
  bool until_next = false;
  bool drop = false;             // send no reply at all
  std::vector<uint8_t> garbage;  // bytes sent before the reply
  size_t split = 0;              // send the reply in pieces of this many bytes (0 = one write)
  uint32_t split_gap_ms = 1;     // pause between pieces
  // The reply carries the request's counter plus this (modulo 8); anything but 1 is wrong.
  uint8_t counter_offset = 1;
  bool duplicate = false;          // send the reply twice
  bool close = false;              // close the connection instead of replying
  std::optional<uint16_t> status;  // answer with this status word and no data
};

// One request as received.
struct Request {
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  uint8_t letter = 0;
  uint8_t counter = 0;
  std::vector<uint8_t> payload;
};

struct Options {
  std::string address = "127.0.0.1";
  uint16_t port = kDefaultPort;  // 0 picks a free port
  Identity identity;
  uint32_t battery_mv = 12600;
  VehicleState vehicle;  // what the simulated engine reports, for every connection
  bool boot = false;     // start in the boot loader (sim/boot_loader.h), as after 'K'
  BootOptions boot_options;
  // Every reply waits this long before it is sent: the latency of a real adapter and its
  // network, for measurements that should not run against an adapter faster than any real one.
  uint32_t reply_delay_us = 0;
};

class AdapterShared;
struct Reply;
struct RequestFrame;

class Simulator {
 public:
  explicit Simulator(Options options);
  ~Simulator();  // stops
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds and starts serving. Fails when the address cannot be bound.
  [[nodiscard]] net::NetStatus Start();
  // Closes the listener and every connection and joins all threads. Idempotent.
  void Stop();

  uint16_t port() const;
  const std::string& address() const { return options_.address; }

  // Queues a fault for the next request that matches its letter. Faults apply in queue order.
  void InjectFault(ReplyFault fault);
  void ClearFaults();

  void SetBatteryMillivolts(uint32_t mv);
  // The address last applied by SetIP (four bytes), if any.
  std::optional<std::vector<uint8_t>> AppliedAddress() const;

  // Every request received so far, in order of arrival.
  std::vector<Request> Requests() const;
  void ClearRequests();
  // Waits until at least `n` requests were received or `timeout_ms` passed.
  bool WaitForRequests(size_t n, uint32_t timeout_ms) const;
  // Connections accepted so far, and those still open.
  int ConnectionsAccepted() const;
  int ConnectionsOpen() const;

  // --- Boot loader (sim/boot_loader.h) ---

  // Whether the adapter is in its boot loader: after 'K' or with Options::boot, until boot
  // command 9.
  bool InBootLoader() const;
  // Restarts into the boot loader as 'K' does (every connection speaks boot packets from its
  // next bytes on).
  void EnterBootLoader();
  // The firmware version that ReadVersion reports: the started image's after command 9.
  uint32_t FirmwareVersion() const;
  // Queues a fault for the replies to coming boot requests that match it, in queue order.
  void InjectBootFault(BootFault fault);
  void ClearBootFaults();
  // Every valid boot request received so far, in order of arrival (TCP and UDP), each once it
  // has taken effect (a start command once the firmware it starts runs).
  std::vector<BootRequest> BootRequests() const;
  void ClearBootRequests();
  // The simulated flash from 0x8000 to 0x77FFF.
  std::vector<uint8_t> Flash() const;

 private:
  struct Connection;
  class Session;

  void AcceptLoop();
  // Joins the threads of connections that have ended.
  void ReapFinished();
  void Serve(std::shared_ptr<Connection> conn);
  // Sends `reply` to `request`, shaped by the next matching fault, or holds it in `conn` for
  // Serve to send when the next request arrives.
  void Answer(Connection& conn, const RequestFrame& request, Reply reply);
  std::optional<ReplyFault> TakeFault(uint8_t letter);
  void Record(Request request);

  Options options_;
  std::unique_ptr<AdapterShared> shared_;
  std::unique_ptr<BootLoader> boot_;
  std::unique_ptr<net::TcpListener> listener_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mu_;  // guards everything below
  mutable std::condition_variable requests_cv_;
  std::deque<ReplyFault> faults_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<Connection>> connections_;  // not yet reaped
  int accepted_ = 0;
};

}  // namespace zk::sim

#endif  // ZK_SIM_SIM_H_
