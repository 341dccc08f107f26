// TTcpCom: the updater's client for one adapter over the framed TCP protocol.
//
// It owns the device link's connection and its protocol state (packet counter stepping by 2,
// reply time-out of 1500 ms plus a per-command extra time), serialises all traffic with one
// mutex, keeps timing and message counters, and hands one log record per operation to an
// attached logger.
//
// Status codes: 0 success; adapter statuses pass through as "[code] text"; local failures use
// the J2534 codes and texts named at each operation (8 for a missing connection or a time-out).
//
// A connection that cannot be trusted any more (a failed send, which may have left part of a
// frame on the wire; three exchanges in a row without their reply, after which a late reply
// could carry the counter of a new request; the adapter's close) is closed at once. The client
// still counts as open until `CloseCom`, and every command answers 8 "sendCommand: No socket".
//
// Threads and locks:
//  - `lock_` is held by every command, `OpenCom`, `SetCon` and `CloseCom` for the whole
//    operation: discard of pending input, request, reply, metrics update and log record. So any
//    number of threads may share one client; their operations run one after another, in the
//    order in which they asked (`lock_` is first-come first-served).
//  - `URL`, `Metrics`, the logger accessors and `SetConfig` with an empty list take no lock.
//  - `HostSet`, `LoggerSet` and `LoggerFilterSet` are meant for the owner, before operations
//    start. The logger and filter are atomic, so a late change is safe and applies to the next
//    operation.
//  - The logger must outlive the client, or be detached first.
//  - The boot-loader operations (bootlink/tcp_com_boot.cc) are driven by one thread at a time
//    and must not run beside other operations of the same client: of their traffic only the
//    sending of a TCP boot packet takes `lock_`; the boot fields below are theirs alone.
#ifndef ZK_DEVICELINK_TCP_COM_H_
#define ZK_DEVICELINK_TCP_COM_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devicelink/frame_link.h"
#include "devicelink/j2534com.h"
#include "devicelink/limits.h"
#include "platform/mutex.h"

namespace zk::link {

inline constexpr uint16_t kDefaultPort = kAdapterPort;
inline constexpr uint32_t kReplyTimeoutMs = 1500;  // `RxTimout` after opening
inline constexpr uint32_t kDialTimeoutMs = 2000;
inline constexpr uint16_t kBootUdpLocalPort = 50003;  // local port of the UDP boot link

// Bits of the log filter: a set bit suppresses the records of its operations.
namespace logbit {
inline constexpr uint32_t kConnect = 0x1;
inline constexpr uint32_t kLvConnect = 0x2;
inline constexpr uint32_t kDisconnect = 0x4;
inline constexpr uint32_t kReadMsgs = 0x8;
inline constexpr uint32_t kWriteMsgs = 0x10;
inline constexpr uint32_t kStartPeriodicMsg = 0x20;
inline constexpr uint32_t kStopPeriodicMsg = 0x40;
inline constexpr uint32_t kStartMsgFilter = 0x80;
inline constexpr uint32_t kStopMsgFilter = 0x100;
inline constexpr uint32_t kVersionAndBoot = 0x200;  // ReadVersion, StartBoot, BootStartPrg
inline constexpr uint32_t kGetConfig = 0x400;
inline constexpr uint32_t kSetConfig = 0x800;
inline constexpr uint32_t kReadVBat = 0x1000;
inline constexpr uint32_t kFiveBaudInit = 0x2000;
inline constexpr uint32_t kFastInit = 0x4000;
inline constexpr uint32_t kClearTxAndRequestConnection = 0x8000;
inline constexpr uint32_t kClearRxBuffer = 0x10000;
inline constexpr uint32_t kClearPeriodicAndFilters = 0x20000;
inline constexpr uint32_t kGetStatus = 0x100000;
inline constexpr uint32_t kSecAcc = 0x200000;
inline constexpr uint32_t kProgrammingVoltage = 0x800000;
inline constexpr uint32_t kOpen = 0x1000000;   // OpenCom, SetCon, BootOpen
inline constexpr uint32_t kClose = 0x2000000;  // CloseCom, BootClose
inline constexpr uint32_t kSetIP = 0x4000000;  // SetIP, BootAbout, BootWriteFlash
inline constexpr uint32_t kEmuAlloc = 0x8000000;
inline constexpr uint32_t kEmuFree = 0x10000000;
inline constexpr uint32_t kEmuWrite = 0x20000000;
}  // namespace logbit

// The address rule of `SetIP`: true when `text` is a unicast host address "a.b.c.d" (decimal
// fields 0 to 255; a from 1 to 223; d neither 0 nor 255); *out then holds its four bytes.
bool ParseHostAddress(std::string_view text, std::array<uint8_t, 4>* out);

class TTcpCom final : public J2534com {
 public:
  TTcpCom() = default;
  // Sends nothing: an open connection is closed without the close notice.
  ~TTcpCom() override = default;
  TTcpCom(const TTcpCom&) = delete;
  TTcpCom& operator=(const TTcpCom&) = delete;

  // The adapter's address: a dotted IPv4 address, optionally followed by ":port" (default
  // `kAdapterPort`). Set it before `OpenCom`.
  void HostSet(std::string host);

  // --- Session ---------------------------------------------------------------------------------

  // Dials `Host` (2 s, abandoned when `context` is stopped), drops whatever the adapter has sent
  // already and shakes hands. Fails with 14 when a connection is open (which is left alone),
  // with 8 "OpenCom: Dial" when the dial fails, or with the handshake's status, in which case
  // the connection stays open until `CloseCom`. Resets the packet counter, the reply time-out
  // and the metrics.
  TErrorJ2534 OpenCom(TDialContext context) override;
  // As `OpenCom`, with `connection` instead of dialling. A null connection yields 4 (NULL
  // parameter). When refused, the connection is closed.
  TErrorJ2534 SetCon(std::unique_ptr<net::TcpStream> connection) override;
  // Sends the close notice, ignores its outcome and closes the connection: success. Without a
  // connection 8 "CloseCom: Socket".
  TErrorJ2534 CloseCom() override;

  std::string URL() const override;
  // The metrics record itself, as the interface defines it: safe to read only while no
  // operation runs. `MetricsSnapshot` copies it under the lock.
  const TJ2534comMetrics& Metrics() const override NO_THREAD_SAFETY_ANALYSIS { return metrics_; }
  TJ2534comMetrics MetricsSnapshot() const;
  // Threads holding or waiting for `lock_` (for tests).
  uint64_t LockQueue() const { return lock_.queued(); }

  void LoggerSet(logging::TLvLogger* logger) override { logger_.store(logger); }
  logging::TLvLogger* LoggerGet() const override { return logger_.load(); }
  void LoggerFilterSet(uint32_t mask) override { filter_.store(mask); }
  uint32_t LoggerFilterGet() const override { return filter_.load(); }

  // --- Channel commands ------------------------------------------------------------------------

  // Drops pending input first. Without a connection 8 "Connect: Sock".
  TErrorJ2534 Connect(TProtID protocol, TConFlags flags, uint32_t baud, TChnlID* channel) override;
  // As `Connect`; without a connection 8 "LvConnect: Sock". A block over 8191 bytes is refused
  // with 7, nothing sent.
  TErrorJ2534 LvConnect(const std::vector<uint8_t>& block, TChnlID* channel) override;
  TErrorJ2534 Disconnect(TChnlID channel) override;
  // Waits `RxTimout` + `timeout_ms`. *messages gets exactly the count the reply announces;
  // fields the reply data do not cover stay 0 (data: the bytes present).
  TErrorJ2534 ReadMsgs(TChnlID channel, uint32_t count, uint32_t timeout_ms,
                       std::vector<TRxMsg>* messages) override;
  // Waits `RxTimout` + `timeout_ms`. A list whose records exceed the 8191-byte payload is
  // refused with 7, nothing sent.
  TErrorJ2534 WriteMsgs(TChnlID channel, const std::vector<TTxMsg>& messages, uint32_t timeout_ms,
                        uint32_t* sent) override;
  // A success reply without a message id yields 7 "Wrong response message ID".
  TErrorJ2534 StartPeriodicMsg(TChnlID channel, const TTxMsg& message, uint32_t interval_ms,
                               uint32_t* message_id) override;
  TErrorJ2534 StopPeriodicMsg(TChnlID channel, uint32_t message_id) override;
  // Refuses locally, sending nothing: pass/block with mask or pattern over 12 bytes: 10; flow
  // control without a flow-control message, with mask or pattern over 12 or flow control over
  // 5 bytes: 10; any other type: 29. A success reply without a filter id yields 7 "Wrong
  // response filtrer ID".
  TErrorJ2534 StartMsgFilter(TChnlID channel, uint32_t filter_type, const TTxMsg& mask,
                             const TTxMsg& pattern, const TTxMsg* flow_control,
                             uint32_t* filter_id) override;
  // Refuses locally: channel above 4: 2; filter id above 80: 22.
  TErrorJ2534 StopMsgFilter(TChnlID channel, uint32_t filter_id) override;
  TErrorJ2534 ClearTxBuffer(TChnlID channel) override;
  TErrorJ2534 ClearRxBuffer(TChnlID channel) override;
  TErrorJ2534 ClearPeriodicMsgs(TChnlID channel) override;
  TErrorJ2534 ClearMsgFilters(TChnlID channel) override;

  // --- Configuration, initialisation and special commands --------------------------------------

  // More pairs in the reply than in *list: 7 "configList index out of range".
  TErrorJ2534 GetConfig(TChnlID channel, TIoctlSConfigList* list) override;
  // An empty list is success at once: no lock, no traffic, no record.
  TErrorJ2534 SetConfig(TChnlID channel, const TIoctlSConfigList& list) override;
  TErrorJ2534 FiveBaudInit(TChnlID channel, uint8_t address, uint8_t* key1, uint8_t* key2) override;
  TErrorJ2534 FastInit(TChnlID channel, const TTxMsg& start, TRxMsg* response) override;
  TErrorJ2534 RequestConnection(TChnlID channel, const std::vector<uint8_t>& bytes) override;
  // Waits `RxTimout` + `timeout_ms`. A seed over 19 bytes is refused with 10, nothing sent.
  TErrorJ2534 SecAcc(TChnlID channel, const TTxMsg& message, uint32_t typ,
                     const std::vector<uint8_t>& seed, uint8_t param1, uint8_t param2,
                     uint32_t timeout_ms) override;
  TErrorJ2534 SetProgrammingVoltage(uint32_t pin, uint32_t voltage) override;

  // The adapter's ECU emulator; not part of `J2534com`.
  TErrorJ2534 EmuAlloc(TChnlID channel, uint32_t* size);
  TErrorJ2534 EmuFree(TChnlID channel);
  TErrorJ2534 EmuWrite(TChnlID channel, uint32_t address, const std::vector<uint8_t>& data);

  // --- Device management -----------------------------------------------------------------------

  TErrorJ2534 ReadVersion(uint32_t* sw_version, uint32_t* hw_type, uint32_t* serial) override;
  TErrorJ2534 GetStatus(uint16_t* tp, uint32_t* mem, uint32_t* bat_mv) override;
  // Reply data under 2 bytes: 10 "Error response format".
  TErrorJ2534 ReadVBat(uint32_t* mv) override;
  // Accepts a unicast host address "a.b.c.d" (decimal fields 0 to 255; a from 1 to 223; d
  // neither 0 nor 255) and refuses anything else with 7 "Invalid IP format", sending nothing.
  // The reply must echo the address in 7 bytes: else 7 "Invalid IP response" / "Error set IP".
  TErrorJ2534 SetIP(const std::string& address) override;
  TErrorJ2534 StartBoot() override;

  // --- Boot-loader link (bootlink/tcp_com_boot.cc) ---------------------------------------------
  //
  // Statuses: 8 for a missing socket, a failed dial or a TCP time-out; 0x50F
  // "udpRecivBootCmd - ..." for a UDP reply that fails its checks; 7 for a failed TCP write;
  // 26 (status for code 26) for a device type other than 0xFF01, 0xFF02, 0xFF04; 14 when the
  // socket of the type is already open. A failure leaves the sockets open until BootClose.

  // The local address of the UDP boot link: `ipv4` (default "0.0.0.0", any address) and `port`
  // (default 50003). Set before BootOpen; each test binds its own loopback address.
  void BootUdpLocalSet(std::string ipv4, uint16_t port = kBootUdpLocalPort);

  // Resets `RxTimout` (1500 ms) and the packet counter, remembers `dev_type` and opens its link:
  // 0xFF01/0xFF02: a UDP socket from the local address to `Host`:50002 (`Host` without a port;
  // a ":port" is ignored), 8 "BootOpen: ResolveUDPAddr" / "BootOpen: DialUDP" on failure;
  // 0xFF04: a TCP connection to `Host` (port `kAdapterPort` unless it names one) within 2 s, 8
  // "BootOpen: Dialer" on failure. Drops whatever input is already waiting.
  TErrorJ2534 BootOpen(TDialContext context, uint16_t dev_type) override;
  // Commands 3 and 5: the identification value and the serial number (each the first 4 reply
  // data bytes, 0 when the reply has fewer). Over UDP a failure of command 5 keeps *first; over
  // TCP any failure leaves both 0.
  TErrorJ2534 BootAbout(uint32_t* first, uint32_t* serial) override;
  // Refuses an image of another size than 0x70000 with 0x504 "Error KEY size" and sends
  // nothing. Then command 1, the 448 blocks at 0x8000, 0x8400, ... (progress k * 100 / 448 after
  // block k) and command 9. The first failing exchange ends it with its status (no command 9
  // after a failed block). Over TCP the result of command 9 is the result; over UDP a missing
  // reply to command 9 is still success.
  TErrorJ2534 BootWriteFlash(std::span<const uint8_t> image, TBootProgress progress) override;
  // Writes its log record and returns success; sends nothing.
  TErrorJ2534 BootStartPrg() override;
  // Closes the TCP connection and the UDP socket when open, sending nothing: success.
  TErrorJ2534 BootClose() override;

  // The transport: one boot command and its reply over TCP (`sock`) or UDP (`udpSock`). The
  // receivers take `address`, the request's address, to check the reply's; *reply gets the
  // reply data (also with a non-zero boot status over TCP). The exchanges (tcpBootCmd,
  // udpBootCmd) try up to three times: tcpBootCmd then reports 8 "tcpBootCmd: TimeOut",
  // udpBootCmd the last attempt's status. Replies to other requests (another command, or for a
  // block another address) are skipped until the time-out, over both; over UDP the failure text
  // is then that of the last datagram skipped. A datagram over 1446 bytes is refused whole.
  TErrorJ2534 tcpSendBootCmd(uint16_t command, uint32_t address, uint32_t param,
                             std::span<const uint8_t> data);
  // Reads sock_ without lock_: the boot operations run alone (see the top), and only the send
  // of a boot packet takes the lock.
  TErrorJ2534 tcpRecivBootCmd(uint16_t command, uint32_t address, uint32_t timeout_ms,
                              std::vector<uint8_t>* reply) NO_THREAD_SAFETY_ANALYSIS;
  TErrorJ2534 tcpBootCmd(uint16_t command, uint32_t address, uint32_t param,
                         std::span<const uint8_t> data, uint32_t timeout_ms,
                         std::vector<uint8_t>* reply);
  TErrorJ2534 udpSendBootCmd(uint16_t command, uint32_t address, uint32_t param,
                             std::span<const uint8_t> data);
  TErrorJ2534 udpRecivBootCmd(uint16_t command, uint32_t address, uint32_t timeout_ms,
                              std::vector<uint8_t>* reply);
  TErrorJ2534 udpBootCmd(uint16_t command, uint32_t address, uint32_t param,
                         std::span<const uint8_t> data, uint32_t timeout_ms,
                         std::vector<uint8_t>* reply);

 private:
  using Clock = std::chrono::steady_clock;

  // The exchange: sends `letter` with `payload` and waits `RxTimout` + `extra_ms` for the
  // reply; *data gets the reply data (also with a non-zero status). Caller holds lock_.
  TErrorJ2534 SendCommand(uint8_t letter, std::span<const uint8_t> payload, uint32_t extra_ms,
                          std::vector<uint8_t>* data) REQUIRES(lock_);
  // Opening after the connection is in place: drop pending input, shake hands. Caller holds
  // lock_.
  TErrorJ2534 Handshake() REQUIRES(lock_);
  // Resets the protocol state and the metrics for a new connection. Caller holds lock_.
  void ResetSession() REQUIRES(lock_);
  // Drops whatever has arrived on the connection. Caller holds lock_.
  void DiscardPending() REQUIRES(lock_);
  // Sends a status-only command and returns its status. Caller holds lock_.
  TErrorJ2534 Simple(uint8_t letter, std::span<const uint8_t> payload, uint32_t extra_ms = 0)
      REQUIRES(lock_);
  // A clear ioctl, logged under `bit`.
  TErrorJ2534 ClearIoctl(TChnlID channel, uint16_t ioctl, uint32_t bit);
  // The shared part of Connect and LvConnect. Caller holds lock_.
  TErrorJ2534 OpenChannel(uint8_t letter, std::span<const uint8_t> payload,
                          const char* no_socket_text, TChnlID* channel) REQUIRES(lock_);

  // Dials `Host` (port `kAdapterPort` unless it names one) into sock_ within 2 s. Caller holds
  // lock_.
  bool DialHostLocked(const TDialContext& context) REQUIRES(lock_);
  // The boot-loader side, bootlink/tcp_com_boot.cc.
  TErrorJ2534 BootOpenUdp();
  TErrorJ2534 BootOpenTcp(const TDialContext& context);
  // The exchange of `bootDevType`'s transport (address, parameter 0).
  TErrorJ2534 BootCmd(uint16_t command, uint32_t address, std::span<const uint8_t> data,
                      uint32_t timeout_ms, std::vector<uint8_t>* reply);
  // Writes the image's blocks; false with *st set on the first failure.
  bool WriteBlocks(std::span<const uint8_t> image, const TBootProgress& progress, TErrorJ2534* st);
  // The end of a boot operation, which holds no lock throughout: feeds the metric under lock_
  // and hands a `TLogJ2534CmdGen` with the operation time to the logger under `bit`.
  void LogTimed(uint32_t bit, uint8_t code, ErrJ2534 status, Clock::time_point start);

  // Feeds the timing metric with an operation's final status; returns its time in ms (0 for
  // statuses other than 0 and 9). Caller holds lock_.
  uint16_t UpdateMetric(ErrJ2534 status, Clock::time_point start) REQUIRES(lock_);
  // How a command feeds the write-time metric (`UpdateMetric`).
  enum class Timing {
    kUntimed,          // not at all
    kTimed,            // after every exchange
    kTimedWhenLogged,  // only while its record is enabled
  };
  // The frame of every command: takes lock_ and the start time, runs `exchange` (payload, send,
  // decoding of the reply into the caller's outputs; returns the status), feeds the metric as
  // `timing` says and, when record `bit` is enabled, prints a `Record` with `Cmd` = `letter`,
  // `Err`, `TOp` where the record has one, and the command's own fields set by `fill`.
  template <typename Record, typename Exchange, typename Fill>
  TErrorJ2534 Command(uint32_t bit, uint8_t letter, Timing timing, Exchange exchange, Fill fill);
  // The same for a record of no fields of its own.
  template <typename Record, typename Exchange>
  TErrorJ2534 Command(uint32_t bit, uint8_t letter, Timing timing, Exchange exchange);
  // The logger when one is attached and `bit` is clear in the filter, else null.
  logging::TLvLogger* Logger(uint32_t bit) const;
  // Hands a `TLogJ2534CmdGen` to the logger under `bit`.
  void LogGen(uint32_t bit, uint8_t letter, ErrJ2534 status, uint16_t op_ms) const;

  std::string host_;  // written by `HostSet` before operations start; read-only afterwards

  // Serialises every exchange; guards the fields below. First-come first-served, so a thread
  // that reads in a loop cannot keep a writing thread waiting for more than the call in flight.
  mutable sync::FairMutex lock_;
  uint32_t rx_timeout_ms_ GUARDED_BY(lock_) = 0;
  TJ2534comMetrics metrics_ GUARDED_BY(lock_);
  std::unique_ptr<net::TcpStream> sock_ GUARDED_BY(lock_);
  FrameLink link_ GUARDED_BY(lock_){kUpdaterVariant};  // packet counter and reply parser of sock_

  // The boot-loader link (one thread at a time, see above).
  uint16_t boot_dev_type_ = 0;                // `bootDevType`
  std::unique_ptr<net::UdpSocket> udp_sock_;  // `udpSock`
  std::string udp_peer_ip_;                   // `udpSAddr` (port 50002)
  std::string udp_local_ip_ = "0.0.0.0";
  uint16_t udp_local_port_ = kBootUdpLocalPort;
  std::vector<uint8_t> boot_rx_;  // bytes received on sock_ after the last boot reply

  std::atomic<logging::TLvLogger*> logger_{nullptr};
  std::atomic<uint32_t> filter_{0};
};

}  // namespace zk::link

#endif  // ZK_DEVICELINK_TCP_COM_H_
