// PtDevice: the driver's connection to one adapter. It opens the TCP connection with its
// handshake, carries every request/reply exchange of the framed protocol and closes the
// connection with its close notice.
//
// Threads: every member is thread-safe. One mutex per device guards all of its state and is
// held across each exchange, so two exchanges on one connection never interleave. The mutex is
// first-come first-served (sync::FairMutex): a thread that reads in a loop releases and asks again,
// and a thread that asked meanwhile goes first, so a call waits at most for the calls that asked
// before it. Operations that need more than one step under the lock (exchange, then name the
// status, then trace) take a Session, which holds the lock for its lifetime.
//
// Time-outs and late replies: an exchange that times out abandons its request. The next
// exchange discards whatever has arrived by then and expects the following counter, so a late
// reply to the abandoned request is never taken as its own (devicelink/frame_link.h). After six
// exchanges in a row without their reply, a failed send or the peer's close, the connection is
// closed and every later exchange returns 8 until the device is opened again.
#ifndef ZK_DRIVER_PT_DEVICE_H_
#define ZK_DRIVER_PT_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "devicelink/frame_link.h"
#include "devicelink/limits.h"
#include "driver/trace.h"
#include "platform/mutex.h"
#include "platform/net.h"

namespace zk::driver {

enum class Transport : uint8_t {
  kLan = 1,        // TCP to the adapter
  kBluetooth = 2,  // placeholder: opens, but every exchange fails
  kNone = 3,       // no transport: the open fails
};

using link::kAdapterPort;
// Default reply time-out of an exchange; 1000 ms for the Bluetooth placeholder.
inline constexpr uint32_t kExchangeTimeoutMs = 500;
inline constexpr uint32_t kBluetoothTimeoutMs = 1000;
// Bound on the TCP connect, which the system would otherwise stretch to minutes.
inline constexpr uint32_t kConnectTimeoutMs = 3000;
// Largest request payload (the request frame buffer holds 6156 bytes).
inline constexpr size_t kMaxRequestPayload = 6151;

// Makes the TCP connection; tests may substitute their own.
using Connector =
    std::function<net::NetStatus(const std::string& ipv4, uint16_t port, uint32_t timeout_ms,
                                 std::unique_ptr<net::TcpStream>* out)>;
net::NetStatus ConnectTcp(const std::string& ipv4, uint16_t port, uint32_t timeout_ms,
                          std::unique_ptr<net::TcpStream>* out);

// What an exchange reports besides its status.
struct ExchangeInfo {
  size_t reply_length = 0;  // the reply's length field (status word and data), 0 without reply
  uint32_t elapsed_ms = 0;  // from the request sent to the end of the wait
};

class PtDevice {
 public:
  // `trace` must outlive the device.
  explicit PtDevice(Trace* trace, Connector connect = ConnectTcp);
  PtDevice(const PtDevice&) = delete;
  PtDevice& operator=(const PtDevice&) = delete;

  // The device's lock, held from Begin() until the Session is destroyed. The analysis cannot
  // follow a lock held by another object, so each member says that the lock is held
  // (`AssertHeld`): a Session exists only while it holds it.
  class Session {
   public:
    Session(Session&&) = default;

    // Sends `letter` with `payload` and waits up to `timeout_ms` for the reply. Returns the
    // reply's status word (0 = success; adapter codes pass unchanged), or:
    //   ERR_DEVICE_NOT_CONNECTED (8)  no connection (never opened, closed, or placeholder)
    //   ERR_TIMEOUT (9)               no complete matching reply in time, or the peer closed
    //   ERR_INVALID_MSG (10)          the payload exceeds kMaxRequestPayload; nothing sent
    //   a Winsock error number        the request could not be sent (net::SocketError)
    // The reply payload (status word first, then the data) is copied into `reply`, at most
    // reply.size() bytes; `reply` is not written without a reply.
    [[nodiscard]] uint32_t Exchange(uint8_t letter, std::span<const uint8_t> payload,
                                    std::span<uint8_t> reply, uint32_t timeout_ms,
                                    ExchangeInfo* info = nullptr);

    // Sets the status text to the name of `code`; a code without a name writes
    // "E <tag> Unknow error: <code>" and leaves the text as it was.
    void SetStatusText(uint32_t code);
    // Sets the status text to a message of the driver's own (cut to 79 characters).
    void SetStatusMessage(const std::string& message);
    const std::string& status_text() const {
      device_->mu_.AssertHeld();
      return device_->status_text_;
    }
    // "ptl<slot>" once a LAN open has begun; "ptb<slot>" for the placeholder.
    const std::string& tag() const {
      device_->mu_.AssertHeld();
      return device_->tag_;
    }
    uint32_t exchange_timeout_ms() const {
      device_->mu_.AssertHeld();
      return device_->exchange_timeout_ms_;
    }
    // Counter the next request will carry.
    uint8_t counter() const {
      device_->mu_.AssertHeld();
      return device_->link_.counter();
    }
    // The DeviceID, once the open succeeded.
    uint16_t slot() const {
      device_->mu_.AssertHeld();
      return device_->slot_;
    }
    // The trace this device writes to.
    Trace& trace() const { return *device_->trace_; }
    // The device's TCP connection, for the boot-loader packets, which bypass the framed
    // protocol (its counter and reply parser stay as they are). Null without a LAN connection.
    net::TcpStream* boot_stream() const {
      device_->mu_.AssertHeld();
      return device_->stream_.get();
    }
    // The boot device type, set by each boot export.
    uint16_t boot_dev_type() const {
      device_->mu_.AssertHeld();
      return device_->boot_dev_type_;
    }
    void set_boot_dev_type(uint16_t type) {
      device_->mu_.AssertHeld();
      device_->boot_dev_type_ = type;
    }

   private:
    friend class PtDevice;
    explicit Session(PtDevice* device) : device_(device), lock_(device->mu_) {}
    PtDevice* device_;
    std::unique_lock<sync::FairMutex> lock_;
  };

  // Blocks until the sessions and opens/closes that asked before have finished.
  Session Begin() { return Session(this); }

  // Opens the transport to `parameter` (for LAN an IPv4 address text) as slot `slot`: for LAN
  // connect, discard input that already arrived, handshake "T". Returns 0, 8 when the socket
  // cannot be set up or the transport is none, or the handshake's status. On failure the
  // connection is closed again.
  [[nodiscard]] uint32_t Open(Transport transport, const std::string& parameter, uint16_t slot)
      EXCLUDES(mu_);

  // Sends the close notice "U" (its result ignored) and closes the connection. Returns 0.
  // Later exchanges return 8.
  uint32_t Close() EXCLUDES(mu_);

 private:
  uint32_t OpenLan(const std::string& address, uint16_t slot) REQUIRES(mu_);
  void CloseStream() REQUIRES(mu_);
  uint32_t ExchangeLocked(uint8_t letter, std::span<const uint8_t> payload,
                          std::span<uint8_t> reply, uint32_t timeout_ms, ExchangeInfo* info)
      REQUIRES(mu_);
  void SetStatusTextLocked(uint32_t code) REQUIRES(mu_);

  Trace* const trace_;
  const Connector connect_;

  sync::FairMutex mu_;  // guards every field below; held across each exchange
  Transport transport_ GUARDED_BY(mu_){0};
  std::unique_ptr<net::TcpStream> stream_ GUARDED_BY(mu_);
  link::FrameLink link_ GUARDED_BY(mu_){link::kDriverVariant};
  uint32_t exchange_timeout_ms_ GUARDED_BY(mu_) = kExchangeTimeoutMs;
  uint16_t boot_dev_type_ GUARDED_BY(mu_) = 0;
  uint16_t slot_ GUARDED_BY(mu_) = 0;
  std::string tag_ GUARDED_BY(mu_);
  std::string status_text_ GUARDED_BY(mu_) = " ";
};

}  // namespace zk::driver

#endif  // ZK_DRIVER_PT_DEVICE_H_
