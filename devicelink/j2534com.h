// The updater's view of one adapter: the message and configuration types of the device link and
// `J2534com`, the interface through which the updater's workflows drive an adapter. `TTcpCom`
// (tcp_com.h) implements it over the framed TCP protocol.
//
// Every operation returns a `TErrorJ2534`; nothing is thrown. Results are written through
// pointer arguments, which must not be null; what they hold on failure is stated per operation.
//
// Names: the types, methods and fields keep the short names the updater's code and its log
// records use (`TErrorJ2534::C` and `D`, `TTxMsg::EDI`, `ProtocolID`, ...), so that records and
// code read the same. Code outside this interface uses the project's own naming.
#ifndef ZK_DEVICELINK_J2534COM_H_
#define ZK_DEVICELINK_J2534COM_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "devicelink/names.h"
#include "devicelink/status.h"
#include "platform/net.h"

namespace zk::logging {
class TLvLogger;
}

namespace zk::link {

// A channel: the adapter's 16-bit channel number, held in 32 bits. Requests carry its low 16
// bits.
using TChnlID = uint32_t;

// A message to transmit.
struct TTxMsg {
  TProtID ProtocolID;
  TTxFlags TxFlags;
  uint16_t EDI = 0;  // extra-data index of SAE J2534
  std::vector<uint8_t> Data;
};

// A received message.
struct TRxMsg {
  TProtID ProtocolID;
  TRxFlags RxStatus;
  uint32_t Timestamp = 0;  // the adapter's time stamp, passed on unchanged
  uint16_t EDI = 0;
  std::vector<uint8_t> Data;

  friend bool operator==(const TRxMsg&, const TRxMsg&) = default;
};

// One configuration parameter and its value (GET_CONFIG / SET_CONFIG).
struct TIoctlSConfig {
  uint32_t Param = 0;
  uint32_t Value = 0;

  friend bool operator==(TIoctlSConfig, TIoctlSConfig) = default;
};

// An ordered list of parameter pairs.
struct TIoctlSConfigList {
  std::vector<TIoctlSConfig> Items;

  // Position of the first pair with `param`, or -1.
  int IndexPar(uint32_t param) const;
  // The value of the first pair with `param` and true; 0 and false when there is none.
  bool GetPar(uint32_t param, uint32_t* value) const;
  // Sets the value of the first pair with `param`, or appends a new pair when there is none.
  void SetPar(uint32_t param, uint32_t value);
};

// Timing and message counters of one client.
struct TJ2534comMetrics {
  // Longest operation time in ms of the last completed window; 0xFFFE after opening, 0 after a
  // failure with status 8 (device not connected).
  uint16_t WriteWndTime = 0;
  std::chrono::steady_clock::time_point LastWnd;  // start of the current window
  // Longest operation time in ms within the current window; 0xFFFE means none yet.
  uint16_t WriteMaxTime = 0;
  int64_t TxCnt = 0;  // messages sent (WriteMsgs accepted, plus one per five-baud/fast init)
  int64_t RxCnt = 0;  // messages received (ReadMsgs, plus one per successful init)
};

// Cancels a dial in progress: `OpenCom` gives up when a stop is requested on it.
using TDialContext = std::stop_token;

// Progress of a firmware write: the percentage written so far, 0 to 99.
using TBootProgress = std::function<void(uint8_t percent)>;

// The operations the updater uses to drive one adapter, in the interface's fixed order.
// Implementations serialise their operations, so one object may be shared by several threads
// unless stated otherwise; the boot-loader operations are the exception (see there).
class J2534com {
 public:
  virtual ~J2534com() = default;

  // The boot-loader link. Calling order: BootOpen, then any number of BootAbout and
  // BootWriteFlash, then BootClose; one thread at a time drives them.
  //
  // The boot loader's identification value and the adapter's serial number; what they hold on
  // failure is stated by the implementation.
  virtual TErrorJ2534 BootAbout(uint32_t* first, uint32_t* serial) = 0;
  // Closes the boot link (and a framed connection that is open) without a word to the adapter.
  virtual TErrorJ2534 BootClose() = 0;
  // Opens the link to the boot loader of device type `dev_type` (0xFF01/0xFF02 UDP, 0xFF04 TCP).
  virtual TErrorJ2534 BootOpen(TDialContext context, uint16_t dev_type) = 0;
  // Logs only: the application is started by BootWriteFlash.
  virtual TErrorJ2534 BootStartPrg() = 0;
  // Writes a whole 0x70000-byte image and starts it; `progress` (may be empty) is called on the
  // calling thread after each block.
  virtual TErrorJ2534 BootWriteFlash(std::span<const uint8_t> image, TBootProgress progress) = 0;

  virtual TErrorJ2534 ClearMsgFilters(TChnlID channel) = 0;
  virtual TErrorJ2534 ClearPeriodicMsgs(TChnlID channel) = 0;
  virtual TErrorJ2534 ClearRxBuffer(TChnlID channel) = 0;
  virtual TErrorJ2534 ClearTxBuffer(TChnlID channel) = 0;

  // Sends the close notice and closes the connection (also when the notice fails).
  virtual TErrorJ2534 CloseCom() = 0;

  // Opens a channel. *channel is 0 on failure.
  virtual TErrorJ2534 Connect(TProtID protocol, TConFlags flags, uint32_t baud,
                              TChnlID* channel) = 0;
  virtual TErrorJ2534 Disconnect(TChnlID channel) = 0;

  // Fast initialisation with the start message `start`; *response is empty on failure.
  virtual TErrorJ2534 FastInit(TChnlID channel, const TTxMsg& start, TRxMsg* response) = 0;
  // Five-baud initialisation of the ECU at `address`; the key bytes are 0 unless reported.
  virtual TErrorJ2534 FiveBaudInit(TChnlID channel, uint8_t address, uint8_t* key1,
                                   uint8_t* key2) = 0;
  // Reads the values of the parameters in *list, in place. On failure *list is unchanged.
  virtual TErrorJ2534 GetConfig(TChnlID channel, TIoctlSConfigList* list) = 0;

  // On failure all three are 0.
  virtual TErrorJ2534 GetStatus(uint16_t* tp, uint32_t* mem, uint32_t* bat_mv) = 0;

  // The logger's hooks. Set by the owner before operations start; they take no lock.
  virtual uint32_t LoggerFilterGet() const = 0;
  virtual void LoggerFilterSet(uint32_t mask) = 0;
  virtual logging::TLvLogger* LoggerGet() const = 0;
  virtual void LoggerSet(logging::TLvLogger* logger) = 0;
  // The metrics record. Read it while no operation runs; see the implementation for a copy.
  virtual const TJ2534comMetrics& Metrics() const = 0;
  // Dials the adapter and shakes hands.
  virtual TErrorJ2534 OpenCom(TDialContext context) = 0;

  // Opens a channel from a parameter block built by the caller. *channel is 0 on failure.
  virtual TErrorJ2534 LvConnect(const std::vector<uint8_t>& block, TChnlID* channel) = 0;
  // Reads up to `count` messages, waiting up to `timeout_ms` on the adapter's side. *messages
  // holds what the reply carries, also with a non-zero status.
  virtual TErrorJ2534 ReadMsgs(TChnlID channel, uint32_t count, uint32_t timeout_ms,
                               std::vector<TRxMsg>* messages) = 0;

  // 0 on failure.
  virtual TErrorJ2534 ReadVBat(uint32_t* mv) = 0;
  // On failure all three are 0.
  virtual TErrorJ2534 ReadVersion(uint32_t* sw_version, uint32_t* hw_type, uint32_t* serial) = 0;

  virtual TErrorJ2534 RequestConnection(TChnlID channel, const std::vector<uint8_t>& bytes) = 0;
  // Asks the adapter to run a security access with an ECU.
  virtual TErrorJ2534 SecAcc(TChnlID channel, const TTxMsg& message, uint32_t typ,
                             const std::vector<uint8_t>& seed, uint8_t param1, uint8_t param2,
                             uint32_t timeout_ms) = 0;

  // Adopts a connection established by the caller instead of dialling; ownership passes in
  // every case.
  virtual TErrorJ2534 SetCon(std::unique_ptr<net::TcpStream> connection) = 0;

  virtual TErrorJ2534 SetConfig(TChnlID channel, const TIoctlSConfigList& list) = 0;
  // Gives the adapter a new address ("a.b.c.d").
  virtual TErrorJ2534 SetIP(const std::string& address) = 0;
  virtual TErrorJ2534 SetProgrammingVoltage(uint32_t pin, uint32_t voltage) = 0;
  // Restarts the adapter into its boot loader.
  virtual TErrorJ2534 StartBoot() = 0;

  // `flow_control` may be null. *filter_id is 0 on failure.
  virtual TErrorJ2534 StartMsgFilter(TChnlID channel, uint32_t filter_type, const TTxMsg& mask,
                                     const TTxMsg& pattern, const TTxMsg* flow_control,
                                     uint32_t* filter_id) = 0;
  // *message_id is 0 on failure.
  virtual TErrorJ2534 StartPeriodicMsg(TChnlID channel, const TTxMsg& message, uint32_t interval_ms,
                                       uint32_t* message_id) = 0;
  virtual TErrorJ2534 StopMsgFilter(TChnlID channel, uint32_t filter_id) = 0;
  virtual TErrorJ2534 StopPeriodicMsg(TChnlID channel, uint32_t message_id) = 0;

  // The adapter's address as configured ("ip" or "ip:port").
  virtual std::string URL() const = 0;

  // Sends `messages`, waiting up to `timeout_ms` on the adapter's side. *sent is the number the
  // adapter accepted, or the number offered when that is not known.
  virtual TErrorJ2534 WriteMsgs(TChnlID channel, const std::vector<TTxMsg>& messages,
                                uint32_t timeout_ms, uint32_t* sent) = 0;
};

}  // namespace zk::link

#endif  // ZK_DEVICELINK_J2534COM_H_
