// TTcpCom's session and exchange: the adapter's address, dialling, the handshake and the end
// of the session, one exchange with its time-out and metrics, and the general log record. The
// commands are in tcp_com_channel.cc, tcp_com_config.cc and tcp_com_device.cc.
#include "devicelink/tcp_com.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "devicelink/tcp_com_parts.h"

namespace zk::link {

bool ParseHostAddress(std::string_view text, std::array<uint8_t, 4>* out) {
  size_t field = 0;
  for (;;) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (field == 4 || piece.empty() || piece.size() > 3) return false;
    unsigned value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return false;
    (*out)[field++] = static_cast<uint8_t>(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  const std::array<uint8_t, 4>& a = *out;
  return field == 4 && a[0] != 0 && a[0] < 224 && a[3] != 0 && a[3] != 255;
}

namespace {

// The dial target of `host`: "ip:port", where a missing or empty port becomes `kAdapterPort`. False
// when the target is not a dotted address with a decimal port.
bool DialTarget(const std::string& host, std::string* ip, uint16_t* port) {
  std::string target = host;
  size_t colon = host.find(':');
  bool has_port = colon != std::string::npos && colon + 1 < host.size() && host[colon + 1] != ':';
  if (!has_port) target += ":" + std::to_string(kDefaultPort);
  colon = target.find(':');
  std::string_view port_text = std::string_view(target).substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return false;
  unsigned value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFF) return false;
  *ip = target.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

// Dials once, for the whole kDialTimeoutMs, giving up when `context` is stopped.
bool Dial(const std::string& ip, uint16_t port, const TDialContext& context,
          std::unique_ptr<net::TcpStream>* out) {
  if (context.stop_requested()) return false;
  return net::TcpStream::Connect(ip, port, kDialTimeoutMs, out, context).ok();
}

}  // namespace

// --- Exchange, metrics, log --------------------------------------------------------------------

TErrorJ2534 TTcpCom::SendCommand(uint8_t letter, std::span<const uint8_t> payload,
                                 uint32_t extra_ms, std::vector<uint8_t>* data) {
  data->clear();
  uint32_t timeout =
      extra_ms > UINT32_MAX - rx_timeout_ms_ ? UINT32_MAX : extra_ms + rx_timeout_ms_;
  ExchangeOutcome out = link_.Exchange(sock_.get(), letter, payload, timeout);
  // A connection the link has given up is closed; the client stays open (CloseCom ends it), and
  // its commands answer 8 "sendCommand: No socket" until it is opened again.
  if (out.close && sock_) sock_->Close();
  switch (out.status) {
    case ExchangeStatus::kOk:
      break;
    case ExchangeStatus::kNoStream:
      return TErrorJ2534::SetErrorDescr(ERR_DEVICE_NOT_CONNECTED, "sendCommand: No socket");
    case ExchangeStatus::kPayloadTooLong:
      return TErrorJ2534::SetErrorDescr(ERR_FAILED, "sendCommand: Payload exceeds 8191 bytes");
    case ExchangeStatus::kSendFailed:
      return TErrorJ2534::SetErrorDescr(ERR_FAILED, net::ErrorText(out.error));
    case ExchangeStatus::kTimedOut:
    case ExchangeStatus::kClosed:
      // A closed connection cannot answer any more: reported at once, as a time-out.
      return TErrorJ2534::SetErrorDescr(
          ERR_DEVICE_NOT_CONNECTED, "sendCommand: TimeOut - " + std::to_string(out.parser_state));
  }
  std::span<const uint8_t> reply = link_.reply().data();
  data->assign(reply.begin(), reply.end());
  return TErrorJ2534::SetError(link_.reply().status());
}

TErrorJ2534 TTcpCom::Simple(uint8_t letter, std::span<const uint8_t> payload, uint32_t extra_ms) {
  Bytes data;
  return SendCommand(letter, payload, extra_ms, &data);
}

uint16_t TTcpCom::UpdateMetric(ErrJ2534 code, Clock::time_point start) {
  if (code == ERR_DEVICE_NOT_CONNECTED) {
    metrics_.WriteWndTime = 0;
    return 0;
  }
  if (code != STATUS_NOERROR && code != ERR_TIMEOUT) return 0;
  Clock::time_point now = Clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  auto t = static_cast<uint16_t>(std::clamp<decltype(ms)>(ms, 1, 0xFFFF));
  if (metrics_.WriteMaxTime < t || metrics_.WriteMaxTime > 0xFFF0) metrics_.WriteMaxTime = t;
  if (now - metrics_.LastWnd > std::chrono::microseconds(1)) {
    metrics_.WriteWndTime = metrics_.WriteMaxTime;
    metrics_.LastWnd = now;
    metrics_.WriteMaxTime = 0xFFFE;
  }
  return t;
}

logging::TLvLogger* TTcpCom::Logger(uint32_t bit) const {
  logging::TLvLogger* logger = logger_.load();
  return logger != nullptr && (filter_.load() & bit) == 0 ? logger : nullptr;
}

void TTcpCom::LogGen(uint32_t bit, uint8_t letter, ErrJ2534 code, uint16_t op_ms) const {
  if (logging::TLvLogger* log = Logger(bit)) {
    auto r = std::make_unique<logging::TLogJ2534CmdGen>();
    r->Cmd = letter;
    r->Err = code;
    r->TOp = op_ms;
    log->Print(0, std::move(r));
  }
}

// --- Session -------------------------------------------------------------------------------------

void TTcpCom::HostSet(std::string host) { host_ = std::move(host); }

std::string TTcpCom::URL() const { return host_; }

TJ2534comMetrics TTcpCom::MetricsSnapshot() const {
  sync::LockGuard hold(lock_);
  return metrics_;
}

void TTcpCom::ResetSession() {
  rx_timeout_ms_ = kReplyTimeoutMs;
  link_.Reset();
  metrics_ = TJ2534comMetrics{};
  metrics_.WriteWndTime = 0xFFFE;
  metrics_.WriteMaxTime = 0xFFFE;
  metrics_.LastWnd = Clock::now();
}

void TTcpCom::DiscardPending() { link_.DiscardPending(sock_.get()); }

bool TTcpCom::DialHostLocked(const TDialContext& context) {
  std::string ip;
  uint16_t port = 0;
  if (DialTarget(host_, &ip, &port) && Dial(ip, port, context, &sock_)) return true;
  sock_.reset();
  return false;
}

TErrorJ2534 TTcpCom::Handshake() {
  DiscardPending();
  return Simple(cmd::kHandshake, {});
}

TErrorJ2534 TTcpCom::OpenCom(TDialContext context) {
  return Command<logging::TLogJ2534CmdGen>(
      logbit::kOpen, cmd::kHandshake, Timing::kUntimed, [&]() REQUIRES(lock_) {
        if (sock_) return TErrorJ2534::SetError(ERR_DEVICE_IN_USE);
        ResetSession();
        if (!DialHostLocked(context)) {
          return TErrorJ2534::SetErrorDescr(ERR_DEVICE_NOT_CONNECTED, "OpenCom: Dial");
        }
        return Handshake();
      });
}

TErrorJ2534 TTcpCom::SetCon(std::unique_ptr<net::TcpStream> connection) {
  return Command<logging::TLogJ2534CmdGen>(logbit::kOpen, cmd::kHandshake, Timing::kUntimed,
                                           [&]() REQUIRES(lock_) {
                                             if (sock_)
                                               return TErrorJ2534::SetError(ERR_DEVICE_IN_USE);
                                             if (!connection)
                                               return TErrorJ2534::SetError(ERR_NULL_PARAMETER);
                                             ResetSession();
                                             sock_ = std::move(connection);
                                             return Handshake();
                                           });
}

TErrorJ2534 TTcpCom::CloseCom() {
  return Command<logging::TLogJ2534CmdGen>(
      logbit::kClose, cmd::kCloseNotice, Timing::kUntimed, [&]() REQUIRES(lock_) {
        if (!sock_) {
          return TErrorJ2534::SetErrorDescr(ERR_DEVICE_NOT_CONNECTED, "CloseCom: Socket");
        }
        (void)Simple(cmd::kCloseNotice, {});  // awaited; its outcome does not matter
        sock_->Close();
        sock_.reset();
        return TErrorJ2534::Success();
      });
}

}  // namespace zk::link
