// The simulated adapter's boot loader: a flash model and the boot packets that program it.
//
// The adapter enters its boot loader on 'K' (or at start with Options::boot) and leaves it on
// boot command 9. While it is in the boot loader:
//  - every TCP connection speaks boot packets (the connection that sent 'K' included);
//  - for hardware types 0xFF01 and 0xFF02 it also answers datagrams on UDP port 50002 of its
//    listen address, each at its sender's address.
// It answers only packets of its own hardware type with a correct checksum; others get no reply.
//
// Commands: 1 begins programming (the flash reads 0xFF again); 2 writes one 1024-byte block at
// its flash address (0x8000 to 0x77C00, a multiple of 1024), answered with the request's address
// + 0x400; 3 answers the identification value and 5 the serial number (4 bytes each); 9 starts
// the application: from then on the adapter serves the framed protocol again and reports as its
// firmware version the 32-bit little-endian value at image offset 0x100 (flash 0x8100). Refusals:
// a block before command 1: status 9; a block of another length: 6; an address outside the
// image or not on a block boundary: 14; an unknown command: 1.
//
// Threads: all public members are thread-safe; `mu_` guards the flash, the programming state,
// the faults and the record of requests.
#ifndef ZK_SIM_BOOT_LOADER_H_
#define ZK_SIM_BOOT_LOADER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bootlink/boot_packet.h"
#include "platform/net.h"

namespace zk::sim {

struct BootOptions {
  uint32_t identification = 0x00020001;  // the answer to command 3
  uint32_t block_delay_ms = 0;           // wait before answering each block write
  uint16_t udp_port = boot::kUdpBootPort;
  std::string flash_file;  // when set, the flash is written to this file at command 9
  // How long a restart into the boot loader (Restart) takes: until then every boot packet goes
  // unanswered (a TCP connection is closed, a datagram ignored), as the adapter is not there.
  uint32_t restart_ms = 0;
};

// When a held reply goes out, once the next request has arrived.
enum class HeldReply {
  kNo,          // not held
  kBeforeNext,  // just before that request's reply (a busy adapter, answering in order)
  kAfterNext,   // just after it (a reply sent late, out of order)
};

// Shapes the replies to coming boot requests. Fields combine.
struct BootFault {
  uint16_t command = 0;   // the boot command it applies to; 0 = any
  uint32_t address = 0;   // only the request with this address (a block); 0 = any
  int times = 1;          // how many replies it shapes
  uint32_t delay_ms = 0;  // wait before replying (later requests wait too)
  // Send the reply this much later while later requests are answered in the meantime: a late
  // reply arrives after the client gave up and asked again, or asked for the next block.
  uint32_t late_ms = 0;
  // Hold the reply until the next request arrives (a resend after the client's time-out): a
  // reply that is late for certain, whatever the machine's load.
  HeldReply held = HeldReply::kNo;
  bool drop = false;             // no reply
  bool duplicate = false;        // send the reply twice
  bool close = false;            // TCP: close the connection instead of replying (UDP: drop)
  std::vector<uint8_t> garbage;  // bytes sent ahead of the reply (TCP; UDP: its own datagram)
  size_t split = 0;              // TCP: send in pieces of this many bytes
  uint32_t split_gap_ms = 1;     // pause between pieces
  size_t cut = 0;                // send only the first `cut` bytes of the reply
  bool bad_checksum = false;     // a checksum that does not match
  std::optional<uint32_t> status;
  std::optional<uint32_t> reply_address;
  std::optional<uint16_t> reply_command;
  std::optional<uint16_t> reply_dev_type;
};

// One boot request as received (a valid packet of the adapter's type).
struct BootRequest {
  bool udp = false;
  int connection = 0;  // the TCP connection's number; 0 over UDP
  uint16_t command = 0;
  uint16_t length = 0;
  uint32_t address = 0;
};

class BootLoader {
 public:
  // `start_application` is called with the new firmware version on command 9, before the reply
  // goes out.
  BootLoader(uint16_t hw_type, uint32_t serial, BootOptions options,
             std::function<void(uint32_t)> start_application);
  ~BootLoader();  // stops the UDP server
  BootLoader(const BootLoader&) = delete;
  BootLoader& operator=(const BootLoader&) = delete;

  // For hardware types 0xFF01/0xFF02: binds UDP `address`:udp_port and starts answering there
  // (only while in the boot loader). A no-op for other types.
  [[nodiscard]] net::NetStatus StartUdp(const std::string& address);
  // Stops and joins the UDP server. Idempotent.
  void StopUdp();

  bool active() const { return active_; }
  // In the boot loader at once (zksim --boot).
  void Enter() { active_ = true; }
  // A restart into the boot loader ('K'): it answers once BootOptions::restart_ms have passed.
  void Restart();

  // The state of one TCP connection that speaks boot packets.
  class StreamState {
   public:
    explicit StreamState(uint16_t hw_type);
    void Reset();

   private:
    friend class BootLoader;
    struct Late {
      std::chrono::steady_clock::time_point due;
      std::vector<uint8_t> bytes;
    };
    boot::BootStreamParser parser_;
    uint16_t hw_type_;
    std::vector<Late> late_;     // replies held back by BootFault::late_ms, in due order
    std::vector<uint8_t> held_;  // a reply held back by BootFault::held
    HeldReply held_when_ = HeldReply::kNo;
  };

  // Takes bytes received on a TCP connection in the boot loader and answers every complete
  // request on `stream`. `stopping` ends waits early.
  // Returns false when the connection is to be closed (a restart in progress, a close fault).
  [[nodiscard]] bool ServeStream(int connection, net::TcpStream& stream, StreamState* state,
                                 std::span<const uint8_t> bytes, const std::atomic<bool>& stopping);
  // Sends the held-back replies of `state` that are due. Called between receives.
  void SendLate(net::TcpStream& stream, StreamState* state);

  void InjectFault(BootFault fault);
  void ClearFaults();
  std::vector<BootRequest> Requests() const;
  void ClearRequests();
  // The flash from 0x8000 to 0x77FFF (0x70000 bytes).
  std::vector<uint8_t> Flash() const;

 private:
  struct Answer {
    std::vector<uint8_t> bytes;  // the reply packet as it goes out, fault applied
    std::vector<uint8_t> garbage;
    BootFault fault;
    bool close = false;  // close the connection instead of replying
  };

  // A reply datagram and where it goes; `due` for one held back by BootFault::late_ms.
  struct Datagram {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
    std::string ip;
    uint16_t port = 0;
  };
  // Replies of the UDP loop that are held back.
  struct UdpState {
    std::vector<Datagram> late;  // in due order
    std::optional<Datagram> held;
    HeldReply held_when = HeldReply::kNo;
  };

  // Answers one request received on a TCP connection; false when the connection is to be closed.
  bool AnswerOnStream(int connection, net::TcpStream& stream, StreamState* state,
                      const boot::BootHeader& request, std::span<const uint8_t> data,
                      const std::atomic<bool>& stopping);
  // Handles a valid request: records it, runs the command, builds the shaped reply. Returns
  // nothing when the reply is dropped.
  std::optional<Answer> Handle(bool udp, int connection, const boot::BootHeader& request,
                               std::span<const uint8_t> data, const std::atomic<bool>& stopping);
  // The command's own reply. Caller holds mu_.
  boot::BootHeader RunLocked(const boot::BootHeader& request, std::span<const uint8_t> data,
                             std::vector<uint8_t>* reply_data, bool* start);
  std::optional<BootFault> TakeFault(const boot::BootHeader& request);
  // Whether the boot loader answers now: active and not restarting.
  bool Ready() const;
  void StartApplication();
  void UdpLoop();
  // Answers one valid datagram from `to`'s address, or holds its reply back in `state`.
  void AnswerDatagram(const boot::BootHeader& request, std::span<const uint8_t> data, Datagram to,
                      UdpState* state);
  void SendDatagram(const Datagram& d);

  const uint16_t hw_type_;
  const uint32_t serial_;
  const BootOptions options_;
  const std::function<void(uint32_t)> start_application_;
  std::atomic<bool> active_{false};
  std::atomic<std::chrono::steady_clock::rep> ready_at_{0};  // end of the restart in progress

  mutable std::mutex mu_;  // guards the fields below
  std::vector<uint8_t> flash_;
  bool programming_ = false;
  std::deque<BootFault> faults_;
  std::vector<BootRequest> requests_;

  std::unique_ptr<net::UdpServer> udp_;
  std::thread udp_thread_;
  std::atomic<bool> udp_stopping_{false};
};

}  // namespace zk::sim

#endif  // ZK_SIM_BOOT_LOADER_H_
