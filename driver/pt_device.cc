/*
 * Drives a pass-thru adapter over a LAN TCP connection, with a Bluetooth mode that only sets its
 * timeout, tag and slot. Open picks the transport under the device mutex; the LAN path connects
 * through the injected Connector, drops stale bytes, resets the link and sends a handshake,
 * closing the stream if that fails. Requests go through ExchangeLocked, which checks the transport
 * and payload size, runs the link exchange, closes the stream when the link gives up, and maps
 * link outcomes to J2534 status codes. Session methods expect the mutex to be held already and
 * forward to the locked helpers.
 */
#include "driver/pt_device.h"

#include <algorithm>

#include "devicelink/frame.h"
#include "driver/names.h"
#include "j2534/j2534.h"

namespace zk::driver {
namespace {

// The socket set-up message for the step that failed.
struct StageText {
  net::NetStage stage;
  const char* format;
};
constexpr StageText kStageTexts[] = {
    {net::NetStage::kStartup, "Creating winsocket fail: %i"},
    {net::NetStage::kSocket, "Creating socket fail: %i"},
    {net::NetStage::kNoDelay, "Creating socket fail 0: %i"},
    {net::NetStage::kOption, "Creating socket fail 1: %i"},
};
// The status text is an 80-byte field.
constexpr size_t kMaxStatusText = 79;

// Address, connect and every other step: the connect is where they surface.
constexpr const char* kConnectFailText = "Creating socket fail 2: %i";

// Falls back to the connect message when no row matches the stage; e.g. stage kSocket with error 5
// gives "Creating socket fail: 5". snprintf truncates to 79 characters plus the terminator.
std::string SetupFailureText(const net::NetStatus& status) {
  const char* format = kConnectFailText;
  for (const StageText& row : kStageTexts) {
    if (row.stage == status.stage) format = row.format;
  }
  char text[80];
  std::snprintf(text, sizeof(text), format, status.error);
  return text;
}

// Copies the reply payload as it came: status word, then data, at most reply.size() bytes.
void CopyReply(const link::ReplyParser& parsed, std::span<uint8_t> reply) {
  uint8_t status[2];
  link::PutU16(status, parsed.status());
  size_t n = std::min(reply.size(), sizeof(status));
  std::copy_n(status, n, reply.begin());
  std::span<const uint8_t> data = parsed.data();
  // n never exceeds reply.size(), so the subtraction cannot wrap; e.g. a 10-byte reply with 20
  // data bytes copies 2 status bytes and 8 data bytes, and a 1-byte reply gets only the first
  // status byte.
  size_t more = std::min(reply.size() - n, data.size());
  std::copy_n(data.begin(), more, reply.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

net::NetStatus ConnectTcp(const std::string& ipv4, uint16_t port, uint32_t timeout_ms,
                          std::unique_ptr<net::TcpStream>* out) {
  return net::TcpStream::Connect(ipv4, port, timeout_ms, out);
}

// The connector is injected, so connection set-up can be replaced; ConnectTcp is a
// Connector-shaped wrapper over TcpStream::Connect.
PtDevice::PtDevice(Trace* trace, Connector connect) : trace_(trace), connect_(std::move(connect)) {}

uint32_t PtDevice::Session::Exchange(uint8_t letter, std::span<const uint8_t> payload,
                                     std::span<uint8_t> reply, uint32_t timeout_ms,
                                     ExchangeInfo* info) {
  // Checks rather than takes the lock, so Session calls must run inside a lock the caller already
  // holds.
  device_->mu_.AssertHeld();
  return device_->ExchangeLocked(letter, payload, reply, timeout_ms, info);
}

void PtDevice::Session::SetStatusText(uint32_t code) {
  device_->mu_.AssertHeld();
  device_->SetStatusTextLocked(code);
}

void PtDevice::Session::SetStatusMessage(const std::string& message) {
  device_->mu_.AssertHeld();
  // Keeping at most 79 characters leaves room for the terminator in the 80-byte field.
  device_->status_text_ = message.substr(0, kMaxStatusText);
}

uint32_t PtDevice::Open(Transport transport, const std::string& parameter, uint16_t slot) {
  sync::LockGuard lock(mu_);
  // Recorded before the switch, so it keeps the requested transport even when the open then fails.
  transport_ = transport;
  switch (transport) {
    case Transport::kLan:
      return OpenLan(parameter, slot);
    case Transport::kBluetooth:
      // No connection is made here, and ExchangeLocked refuses every request on this transport.
      exchange_timeout_ms_ = kBluetoothTimeoutMs;
      tag_ = "ptb" + std::to_string(slot);
      slot_ = slot;
      trace_->Print("I %s open_ble mac:%s, > %i ms\n", tag_.c_str(), parameter.c_str(), 0);
      return STATUS_NOERROR;
    case Transport::kNone:
      break;
  }
  // For kNone, tag_ is whatever an earlier open left, or empty.
  trace_->Print("E %s open name: %s > err:ERR_DEVICE_NOT_CONNECTED\n", tag_.c_str(),
                parameter.c_str());
  return ERR_DEVICE_NOT_CONNECTED;
}

uint32_t PtDevice::OpenLan(const std::string& address, uint16_t slot) {
  tag_ = "ptl" + std::to_string(slot);
  std::unique_ptr<net::TcpStream> stream;
  net::NetStatus connected = connect_(address, kAdapterPort, kConnectTimeoutMs, &stream);
  if (!connected.ok() || !stream) {
    status_text_ = SetupFailureText(connected);
    trace_->Print("E %s open_lan > %s\n", tag_.c_str(), status_text_.c_str());
    return ERR_DEVICE_NOT_CONNECTED;
  }
  // Whatever the adapter sent before our handshake belongs to no request of ours.
  stream->DiscardPending();
  stream_ = std::move(stream);
  // Reset before the handshake so nothing from an earlier connection carries into it.
  link_.Reset();

  ExchangeInfo info;
  uint8_t reply[2];
  uint32_t status = ExchangeLocked(link::cmd::kHandshake, {}, reply, exchange_timeout_ms_, &info);
  if (status != STATUS_NOERROR) {
    SetStatusTextLocked(status);
    trace_->Print("E %s open_lan > %s, %i\n", tag_.c_str(), status_text_.c_str(),
                  static_cast<int>(info.elapsed_ms));
    CloseStream();
    return status;
  }
  // The slot is stored only once the handshake has succeeded.
  slot_ = slot;
  trace_->Print("I %s open_lan ip:%s, port:%i > %i ms\n", tag_.c_str(), address.c_str(),
                static_cast<int>(kAdapterPort), static_cast<int>(info.elapsed_ms));
  return STATUS_NOERROR;
}

uint32_t PtDevice::Close() {
  sync::LockGuard lock(mu_);
  if (transport_ == Transport::kBluetooth) {
    trace_->Print("I %s close_ble > %i ms\n", tag_.c_str(), 0);
    return STATUS_NOERROR;
  }
  ExchangeInfo info;
  uint8_t reply[2];
  (void)ExchangeLocked(link::cmd::kCloseNotice, {}, reply, exchange_timeout_ms_, &info);
  CloseStream();
  trace_->Print("I %s close_lan > %i ms\n", tag_.c_str(), static_cast<int>(info.elapsed_ms));
  return STATUS_NOERROR;
}

void PtDevice::CloseStream() {
  if (stream_) stream_->Close();
  stream_.reset();
}

uint32_t PtDevice::ExchangeLocked(uint8_t letter, std::span<const uint8_t> payload,
                                  std::span<uint8_t> reply, uint32_t timeout_ms,
                                  ExchangeInfo* info) {
  ExchangeInfo unused;
  // Callers may pass null; resetting *info makes every early return report zero elapsed time and
  // length.
  if (info == nullptr) info = &unused;
  *info = {};
  if (transport_ == Transport::kBluetooth || transport_ == Transport::kNone) {
    trace_->Print("E %s DEV_TYPE_BLUETOOTH_UUID :%i\n", tag_.c_str(), static_cast<int>(transport_));
    return ERR_DEVICE_NOT_CONNECTED;
  }
  if (transport_ != Transport::kLan) {
    trace_->Print("E %s unknow comm_type:%i\n", tag_.c_str(), static_cast<int>(transport_));
    return ERR_DEVICE_NOT_CONNECTED;
  }
  // Oversized payloads are rejected before the link sees them.
  if (payload.size() > kMaxRequestPayload) return ERR_INVALID_MSG;

  link::ExchangeOutcome out = link_.Exchange(stream_.get(), letter, payload, timeout_ms);
  info->elapsed_ms = out.elapsed_ms;
  // A connection the link has given up is closed: later exchanges answer 8, as after a reset.
  if (out.close) CloseStream();
  switch (out.status) {
    case link::ExchangeStatus::kOk:
      break;
    case link::ExchangeStatus::kNoStream:
      return ERR_DEVICE_NOT_CONNECTED;
    case link::ExchangeStatus::kPayloadTooLong:
      return ERR_INVALID_MSG;
    case link::ExchangeStatus::kSendFailed:
      // The socket error (a Winsock number, above every J2534 status) is the status.
      return out.error != 0 ? static_cast<uint32_t>(out.error) : ERR_DEVICE_NOT_CONNECTED;
    case link::ExchangeStatus::kTimedOut:
    case link::ExchangeStatus::kClosed:
      return ERR_TIMEOUT;
  }
  const link::ReplyParser& parsed = link_.reply();
  CopyReply(parsed, reply);
  // Counts the full reply even when CopyReply truncated it; e.g. 30 data bytes into a 10-byte
  // buffer still gives 32.
  info->reply_length = 2 + parsed.data().size();
  return parsed.status();
}

void PtDevice::SetStatusTextLocked(uint32_t code) {
  const char* name = StatusName(code);
  // Unknown codes leave status_text_ as it was and are only traced.
  if (name == nullptr) {
    trace_->Print("E %s Unknow error: %i\n", tag_.c_str(), static_cast<int>(code));
    return;
  }
  status_text_ = name;
}

}  // namespace zk::driver
