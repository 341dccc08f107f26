#include "devicelink/tcp_com.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "devicelink/device_records.h"
#include "devicelink/frame.h"
#include "devicelink/ioctl_ids.h"
#include "devicelink/message_record.h"
#include "logging/lvlog.h"

namespace zk::link {
namespace {

using Bytes = std::vector<uint8_t>;
using logging::HexBytes;

// Ioctl identifiers carried by 'J' (devicelink/ioctl_ids.h).
constexpr uint16_t kIoctlGetConfig = ioctl::kGetConfig;
constexpr uint16_t kIoctlSetConfig = ioctl::kSetConfig;
constexpr uint16_t kIoctlReadVBatt = ioctl::kReadVBatt;
constexpr uint16_t kIoctlFiveBaudInit = ioctl::kFiveBaudInit;
constexpr uint16_t kIoctlFastInit = ioctl::kFastInit;
constexpr uint16_t kIoctlClearTxBuffer = ioctl::kClearTxBuffer;
constexpr uint16_t kIoctlClearRxBuffer = ioctl::kClearRxBuffer;
constexpr uint16_t kIoctlClearPeriodicMsgs = ioctl::kClearPeriodicMsgs;
constexpr uint16_t kIoctlClearMsgFilters = ioctl::kClearMsgFilters;
constexpr uint16_t kIoctlRequestConnection = ioctl::kRequestConnection;

// Extra reply time of the initialisations, on top of `RxTimout`.
constexpr uint32_t kFiveBaudExtraMs = 10000;
constexpr uint32_t kFastInitExtraMs = 1000;

// Message filters.
constexpr uint32_t kPassFilter = 1;
constexpr uint32_t kBlockFilter = 2;
constexpr uint32_t kFlowControlFilter = 3;
constexpr size_t kMaxFilterBytes = kMaxFrameMessage;          // mask and pattern
constexpr size_t kMaxFlowControlBytes = kMaxFlowControlData;  // in a kFlowControlField field
constexpr uint32_t kMaxFilterChannel = 4;
constexpr uint32_t kMaxFilterId = 80;

constexpr size_t kSeedField = 19;  // SecAcc

void AppendTxRecord(Bytes* out, const TTxMsg& msg) {
  link::AppendTxRecord(out, msg.ProtocolID.v, msg.TxFlags.v, msg.EDI, msg.Data);
}

// ProtocolID, RxStatus, Timestamp, DataSize, EDI and the data of a received message, without
// the padding.
TRxMsg ReadRxMessage(ByteReader& r) {
  TRxMsg m;
  m.ProtocolID.v = r.U32();
  m.RxStatus.v = r.U32();
  m.Timestamp = r.U32();
  uint16_t size = r.U16();
  m.EDI = r.U16();
  (void)r.Bytes(size, &m.Data);  // a short message keeps the bytes that arrived
  return m;
}

// The reply of ReadMsgs: a count, then that many receive records.
std::vector<TRxMsg> DecodeRxMsgs(std::span<const uint8_t> data) {
  ByteReader r(data);
  uint16_t count = r.U16();
  std::vector<TRxMsg> msgs;
  msgs.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    msgs.push_back(ReadRxMessage(r));
    (void)r.Skip(RecordPadding(msgs.back().Data.size()));
  }
  return msgs;
}

Bytes IoctlHeader(TChnlID channel, uint16_t ioctl) {
  Bytes p;
  AppendU16(&p, Low16(channel));
  AppendU16(&p, ioctl);
  return p;
}

void AppendPairs(Bytes* out, const TIoctlSConfigList& list) {
  AppendU32(out, static_cast<uint32_t>(list.Items.size()));
  for (const TIoctlSConfig& c : list.Items) {
    AppendU32(out, c.Param);
    AppendU32(out, c.Value);
  }
}

std::vector<logging::TLogJ2534Param> LogParams(std::span<const TIoctlSConfig> items) {
  std::vector<logging::TLogJ2534Param> out;
  for (const TIoctlSConfig& c : items) out.push_back({c.Param, c.Value});
  return out;
}

logging::TLogJ2534TxMsg LogTx(const TTxMsg& m) { return {m.ProtocolID, m.TxFlags, m.EDI, m.Data}; }

logging::TLogJ2534RxMsg LogRx(const TRxMsg& m) {
  return {m.ProtocolID, m.RxStatus, m.Timestamp, m.EDI, m.Data};
}

// Local checks of StartMsgFilter, before anything is sent.
TErrorJ2534 CheckFilter(uint32_t type, const TTxMsg& mask, const TTxMsg& pattern,
                        const TTxMsg* flow_control) {
  bool fits = mask.Data.size() <= kMaxFilterBytes && pattern.Data.size() <= kMaxFilterBytes;
  switch (type) {
    case kPassFilter:
    case kBlockFilter:
      return fits ? TErrorJ2534::Success() : TErrorJ2534::SetError(ERR_INVALID_MSG);
    case kFlowControlFilter:
      fits = fits && flow_control != nullptr && flow_control->Data.size() <= kMaxFlowControlBytes;
      return fits ? TErrorJ2534::Success() : TErrorJ2534::SetError(ERR_INVALID_MSG);
    default:
      return TErrorJ2534::SetError(status::ERR_FILTER_TYPE_NOT_SUPPORTED);
  }
}

Bytes FilterPayload(TChnlID channel, uint32_t type, const TTxMsg& mask, const TTxMsg& pattern,
                    const TTxMsg* flow_control) {
  Bytes p;
  AppendU16(&p, Low16(channel));
  AppendU16(&p, Low16(channel));
  p.push_back(static_cast<uint8_t>(type));
  p.push_back(static_cast<uint8_t>(pattern.Data.size()));
  std::span<const uint8_t> flow;
  if (type == kFlowControlFilter) flow = flow_control->Data;
  AppendField(&p, flow, kFlowControlField);
  AppendU32(&p, pattern.TxFlags.v);
  AppendField(&p, mask.Data, kMaxFilterBytes);
  AppendField(&p, pattern.Data, kMaxFilterBytes);
  return p;
}

}  // namespace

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

// --- TIoctlSConfigList ---------------------------------------------------------------------------

int TIoctlSConfigList::IndexPar(uint32_t param) const {
  for (size_t i = 0; i < Items.size(); ++i) {
    if (Items[i].Param == param) return static_cast<int>(i);
  }
  return -1;
}

bool TIoctlSConfigList::GetPar(uint32_t param, uint32_t* value) const {
  int i = IndexPar(param);
  *value = i < 0 ? 0 : Items[static_cast<size_t>(i)].Value;
  return i >= 0;
}

void TIoctlSConfigList::SetPar(uint32_t param, uint32_t value) {
  int i = IndexPar(param);
  if (i < 0) {
    Items.push_back({param, value});
  } else {
    Items[static_cast<size_t>(i)].Value = value;
  }
}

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
      return TErrorJ2534::SetErrorDescr(ERR_FAILED,
                                        "sendCommand: Payload exceeds 8191 bytes");
    case ExchangeStatus::kSendFailed:
      return TErrorJ2534::SetErrorDescr(ERR_FAILED, net::ErrorText(out.error));
    case ExchangeStatus::kTimedOut:
    case ExchangeStatus::kClosed:
      // A closed connection cannot answer any more: reported at once, as a time-out.
      return TErrorJ2534::SetErrorDescr(
          ERR_DEVICE_NOT_CONNECTED,
          "sendCommand: TimeOut - " + std::to_string(out.parser_state));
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

template <typename Record, typename Exchange, typename Fill>
TErrorJ2534 TTcpCom::Command(uint32_t bit, uint8_t letter, Timing timing, Exchange exchange,
                             Fill fill) {
  sync::LockGuard hold(lock_);
  Clock::time_point start = Clock::now();
  TErrorJ2534 st = exchange();
  uint16_t op = timing == Timing::kTimed ? UpdateMetric(st.C, start) : 0;
  if (logging::TLvLogger* log = Logger(bit)) {
    // StartPeriodicMsg, StopPeriodicMsg and the filter commands feed the write-time metric only
    // while their record is enabled. Callers see it through MetricsSnapshot (the driver's busy
    // figures), and tests hold it so: it stays a rule of these four commands.
    if (timing == Timing::kTimedWhenLogged) op = UpdateMetric(st.C, start);
    auto r = std::make_unique<Record>();
    r->Cmd = letter;
    fill(*r);
    r->Err = st.C;
    if constexpr (requires { r->TOp; }) r->TOp = op;
    log->Print(0, std::move(r));
  }
  return st;
}

template <typename Record, typename Exchange>
TErrorJ2534 TTcpCom::Command(uint32_t bit, uint8_t letter, Timing timing, Exchange exchange) {
  return Command<Record>(bit, letter, timing, exchange, [](Record&) {});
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
  return Command<logging::TLogJ2534CmdGen>(
      logbit::kOpen, cmd::kHandshake, Timing::kUntimed, [&]() REQUIRES(lock_) {
        if (sock_) return TErrorJ2534::SetError(ERR_DEVICE_IN_USE);
        if (!connection) return TErrorJ2534::SetError(ERR_NULL_PARAMETER);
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

// --- Channel commands ----------------------------------------------------------------------------

TErrorJ2534 TTcpCom::OpenChannel(uint8_t letter, std::span<const uint8_t> payload,
                                 const char* no_socket_text, TChnlID* channel) {
  *channel = 0;
  if (!sock_) return TErrorJ2534::SetErrorDescr(ERR_DEVICE_NOT_CONNECTED, no_socket_text);
  // A late reply to an abandoned command must not pass for the channel number.
  DiscardPending();
  Bytes data;
  TErrorJ2534 st = SendCommand(letter, payload, 0, &data);
  if (st.ok() && data.size() >= 2) *channel = GetU16(data.data());
  return st;
}

TErrorJ2534 TTcpCom::Connect(TProtID protocol, TConFlags flags, uint32_t baud, TChnlID* channel) {
  return Command<logging::TLogJ2534CmdConnect>(
      logbit::kConnect, cmd::kConnect, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        Bytes p;
        AppendU32(&p, protocol.v);
        AppendU32(&p, flags.v);
        AppendU32(&p, baud);
        return OpenChannel(cmd::kConnect, p, "Connect: Sock", channel);
      },
      [&](logging::TLogJ2534CmdConnect& r) {
        r.Prot = protocol;
        r.Fl = flags;
        r.Baud = baud;
        r.Chnl = *channel;
      });
}

TErrorJ2534 TTcpCom::LvConnect(const std::vector<uint8_t>& block, TChnlID* channel) {
  return Command<logging::TLogJ2534CmdLvConnect>(
      logbit::kLvConnect, cmd::kLvConnect, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        return OpenChannel(cmd::kLvConnect, block, "LvConnect: Sock", channel);
      },
      [&](logging::TLogJ2534CmdLvConnect& r) { r.Chnl = *channel; });
}

TErrorJ2534 TTcpCom::Disconnect(TChnlID channel) {
  return Command<logging::TLogJ2534CmdDisconnect>(
      logbit::kDisconnect, cmd::kDisconnect, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        Bytes p;
        AppendU16(&p, Low16(channel));
        return Simple(cmd::kDisconnect, p);
      },
      [&](logging::TLogJ2534CmdDisconnect& r) { r.Chnl = channel; });
}

TErrorJ2534 TTcpCom::ReadMsgs(TChnlID channel, uint32_t count, uint32_t timeout_ms,
                              std::vector<TRxMsg>* messages) {
  return Command<logging::TLogJ2534CmdReadMsg>(
      logbit::kReadMsgs, cmd::kReadMsgs, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        Bytes p;
        AppendU16(&p, Low16(channel));
        AppendU16(&p, Low16(count));
        AppendU32(&p, timeout_ms);
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kReadMsgs, p, timeout_ms, &data);
        // Messages may come with a non-zero status (9: those that arrived in time).
        *messages = DecodeRxMsgs(data);
        metrics_.RxCnt += static_cast<int64_t>(messages->size());
        return st;
      },
      [&](logging::TLogJ2534CmdReadMsg& r) {
        r.Chnl = channel;
        r.TmOut = timeout_ms;
        r.NMsg = count;
        r.NMsgR = static_cast<uint32_t>(messages->size());
        for (const TRxMsg& m : *messages) r.Msg.push_back(LogRx(m));
      });
}

TErrorJ2534 TTcpCom::WriteMsgs(TChnlID channel, const std::vector<TTxMsg>& messages,
                               uint32_t timeout_ms, uint32_t* sent) {
  return Command<logging::TLogJ2534CmdWriteMsg>(
      logbit::kWriteMsgs, cmd::kWriteMsgs, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        *sent = static_cast<uint32_t>(messages.size());
        Bytes p;
        AppendU16(&p, Low16(channel));
        AppendU16(&p, Low16(*sent));
        AppendU32(&p, timeout_ms);
        for (const TTxMsg& m : messages) AppendTxRecord(&p, m);
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kWriteMsgs, p, timeout_ms, &data);
        if (st.ok() && data.size() >= 4) {
          *sent = GetU32(data.data());
          metrics_.TxCnt += *sent;
        }
        return st;
      },
      [&](logging::TLogJ2534CmdWriteMsg& r) {
        r.Chnl = channel;
        r.TmOut = timeout_ms;
        for (const TTxMsg& m : messages) r.Msg.push_back(LogTx(m));
        r.NMsgR = *sent;
      });
}

TErrorJ2534 TTcpCom::StartPeriodicMsg(TChnlID channel, const TTxMsg& message, uint32_t interval_ms,
                                      uint32_t* message_id) {
  return Command<logging::TLogJ2534CmdStartPeriodicMsg>(
      logbit::kStartPeriodicMsg, cmd::kStartPeriodicMsg, Timing::kTimedWhenLogged,
      [&]() REQUIRES(lock_) {
        *message_id = 0;
        Bytes p;
        AppendU16(&p, Low16(channel));
        AppendU16(&p, 0);  // reserved
        AppendU32(&p, message.TxFlags.v);
        AppendU32(&p, interval_ms);
        AppendU16(&p, Low16(static_cast<uint32_t>(message.Data.size())));
        p.insert(p.end(), message.Data.begin(), message.Data.end());
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kStartPeriodicMsg, p, 0, &data);
        if (st.ok() && data.size() < 2) {
          st = TErrorJ2534::SetErrorDescr(ERR_FAILED, "Wrong response message ID");
        } else if (st.ok()) {
          *message_id = GetU16(data.data());
        }
        return st;
      },
      [&](logging::TLogJ2534CmdStartPeriodicMsg& r) {
        r.Chnl = channel;
        r.TmIntvl = interval_ms;
        r.Msg = LogTx(message);
        r.MsgID = *message_id;
      });
}

TErrorJ2534 TTcpCom::StopPeriodicMsg(TChnlID channel, uint32_t message_id) {
  return Command<logging::TLogJ2534CmdStopPeriodicMsg>(
      logbit::kStopPeriodicMsg, cmd::kStopPeriodicMsg, Timing::kTimedWhenLogged,
      [&]() REQUIRES(lock_) {
        Bytes p;
        AppendU16(&p, Low16(channel));
        AppendU16(&p, Low16(message_id));
        return Simple(cmd::kStopPeriodicMsg, p);
      },
      [&](logging::TLogJ2534CmdStopPeriodicMsg& r) {
        r.Chnl = channel;
        r.MsgID = message_id;
      });
}

TErrorJ2534 TTcpCom::StartMsgFilter(TChnlID channel, uint32_t filter_type, const TTxMsg& mask,
                                    const TTxMsg& pattern, const TTxMsg* flow_control,
                                    uint32_t* filter_id) {
  return Command<logging::TLogJ2534CmdStartMsgFilter>(
      logbit::kStartMsgFilter, cmd::kStartMsgFilter, Timing::kTimedWhenLogged,
      [&]() REQUIRES(lock_) {
        *filter_id = 0;
        TErrorJ2534 st = CheckFilter(filter_type, mask, pattern, flow_control);
        if (!st.ok()) return st;
        Bytes data;
        st =
            SendCommand(cmd::kStartMsgFilter,
                        FilterPayload(channel, filter_type, mask, pattern, flow_control), 0, &data);
        if (st.ok() && data.size() < 2) {
          st = TErrorJ2534::SetErrorDescr(ERR_FAILED, "Wrong response filtrer ID");
        } else if (st.ok()) {
          *filter_id = GetU16(data.data());
        }
        return st;
      },
      [&](logging::TLogJ2534CmdStartMsgFilter& r) {
        r.Chnl = channel;
        r.Typ = filter_type;
        if (flow_control != nullptr) r.Flow = HexBytes(flow_control->Data);
        r.Fl = pattern.TxFlags;
        r.Mask = HexBytes(mask.Data);
        r.Patt = HexBytes(pattern.Data);
        r.Fltr = *filter_id;
      });
}

TErrorJ2534 TTcpCom::StopMsgFilter(TChnlID channel, uint32_t filter_id) {
  return Command<logging::TLogJ2534CmdStopMsgFilter>(
      logbit::kStopMsgFilter, cmd::kStopMsgFilter, Timing::kTimedWhenLogged,
      [&]() REQUIRES(lock_) {
        if (channel > kMaxFilterChannel) {
          return TErrorJ2534::SetError(ERR_INVALID_CHANNEL_ID);
        }
        if (filter_id > kMaxFilterId) return TErrorJ2534::SetError(ERR_INVALID_FILTER_ID);
        Bytes p;
        AppendU16(&p, Low16(channel));
        AppendU16(&p, Low16(filter_id));
        return Simple(cmd::kStopMsgFilter, p);
      },
      [&](logging::TLogJ2534CmdStopMsgFilter& r) {
        r.Chnl = channel;
        r.Fltr = filter_id;
      });
}

TErrorJ2534 TTcpCom::ClearIoctl(TChnlID channel, uint16_t ioctl, uint32_t bit) {
  return Command<logging::TLogJ2534CmdIoctlClearRxTx>(
      bit, cmd::kIoctl, Timing::kUntimed,
      [&]() REQUIRES(lock_) { return Simple(cmd::kIoctl, IoctlHeader(channel, ioctl)); },
      [&](logging::TLogJ2534CmdIoctlClearRxTx& r) {
        r.Chnl = channel;
        r.Ioctl = ioctl;
      });
}

TErrorJ2534 TTcpCom::ClearTxBuffer(TChnlID channel) {
  return ClearIoctl(channel, kIoctlClearTxBuffer, logbit::kClearTxAndRequestConnection);
}

TErrorJ2534 TTcpCom::ClearRxBuffer(TChnlID channel) {
  return ClearIoctl(channel, kIoctlClearRxBuffer, logbit::kClearRxBuffer);
}

TErrorJ2534 TTcpCom::ClearPeriodicMsgs(TChnlID channel) {
  return ClearIoctl(channel, kIoctlClearPeriodicMsgs, logbit::kClearPeriodicAndFilters);
}

TErrorJ2534 TTcpCom::ClearMsgFilters(TChnlID channel) {
  return ClearIoctl(channel, kIoctlClearMsgFilters, logbit::kClearPeriodicAndFilters);
}

// --- Configuration, initialisation and special commands ------------------------------------------

TErrorJ2534 TTcpCom::GetConfig(TChnlID channel, TIoctlSConfigList* list) {
  std::vector<TIoctlSConfig> read;
  return Command<logging::TLogJ2534CmdIoctlGetParam>(
      logbit::kGetConfig, cmd::kIoctl, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        Bytes p = IoctlHeader(channel, kIoctlGetConfig);
        AppendPairs(&p, *list);
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kIoctl, p, 0, &data);
        if (!st.ok() || data.size() < 2) return st;
        ByteReader r(data);
        (void)r.Skip(2);
        uint32_t count = r.U32();
        if (count > list->Items.size()) {
          st = TErrorJ2534::SetErrorDescr(ERR_FAILED, "configList index out of range");
          count = 0;
        }
        for (uint32_t i = 0; i < count; ++i) read.push_back({r.U32(), r.U32()});
        std::copy(read.begin(), read.end(), list->Items.begin());
        return st;
      },
      [&](logging::TLogJ2534CmdIoctlGetParam& r) {
        r.Chnl = channel;
        r.Ioctl = kIoctlGetConfig;
        r.Prm = LogParams(read);
      });
}

TErrorJ2534 TTcpCom::SetConfig(TChnlID channel, const TIoctlSConfigList& list) {
  if (list.Items.empty()) return TErrorJ2534::Success();
  Bytes p = IoctlHeader(channel, kIoctlSetConfig);
  AppendPairs(&p, list);
  return Command<logging::TLogJ2534CmdIoctlSetParam>(
      logbit::kSetConfig, cmd::kIoctl, Timing::kTimed,
      [&]() REQUIRES(lock_) { return Simple(cmd::kIoctl, p); },
      [&](logging::TLogJ2534CmdIoctlSetParam& r) {
        r.Chnl = channel;
        r.Ioctl = kIoctlSetConfig;
        r.InData = HexBytes(p);
        r.Prm = LogParams(list.Items);
      });
}

TErrorJ2534 TTcpCom::FiveBaudInit(TChnlID channel, uint8_t address, uint8_t* key1, uint8_t* key2) {
  return Command<logging::TLogJ2534CmdIoctlFiveBaud>(
      logbit::kFiveBaudInit, cmd::kIoctl, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        *key1 = *key2 = 0;
        Bytes p = IoctlHeader(channel, kIoctlFiveBaudInit);
        AppendU32(&p, 1);  // one input byte
        p.push_back(address);
        metrics_.TxCnt += 1;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kIoctl, p, kFiveBaudExtraMs, &data);
        if (st.ok()) {
          metrics_.RxCnt += 1;
          if (data.size() >= 10) {
            *key1 = data[8];
            *key2 = data[9];
          }
        }
        return st;
      },
      [&](logging::TLogJ2534CmdIoctlFiveBaud& r) {
        r.Chnl = channel;
        r.Ioctl = kIoctlFiveBaudInit;
        r.Msg = HexBytes(std::array<uint8_t, 1>{address});
        r.MsgR = HexBytes(std::array<uint8_t, 2>{*key1, *key2});
      });
}

TErrorJ2534 TTcpCom::FastInit(TChnlID channel, const TTxMsg& start_msg, TRxMsg* response) {
  return Command<logging::TLogJ2534CmdIoctlFastInit>(
      logbit::kFastInit, cmd::kIoctl, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        *response = TRxMsg{};
        Bytes p = IoctlHeader(channel, kIoctlFastInit);
        AppendU32(&p, 1);  // one message, without padding
        AppendU32(&p, start_msg.ProtocolID.v);
        AppendU32(&p, start_msg.TxFlags.v);
        AppendU16(&p, Low16(static_cast<uint32_t>(start_msg.Data.size())));
        AppendU16(&p, start_msg.EDI);
        p.insert(p.end(), start_msg.Data.begin(), start_msg.Data.end());
        metrics_.TxCnt += 1;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kIoctl, p, kFastInitExtraMs, &data);
        if (st.ok()) {
          ByteReader r(data);
          (void)r.Skip(2);
          r.U32();  // message count
          *response = ReadRxMessage(r);
          metrics_.RxCnt += 1;
        }
        return st;
      },
      [&](logging::TLogJ2534CmdIoctlFastInit& r) {
        r.Chnl = channel;
        r.Ioctl = kIoctlFastInit;
        r.Msg = LogTx(start_msg);
        r.MsgR = LogRx(*response);
      });
}

TErrorJ2534 TTcpCom::RequestConnection(TChnlID channel, const std::vector<uint8_t>& bytes) {
  return Command<logging::TLogJ2534CmdIoctlRequestConnection>(
      logbit::kClearTxAndRequestConnection, cmd::kIoctl, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        Bytes p = IoctlHeader(channel, kIoctlRequestConnection);
        AppendU32(&p, static_cast<uint32_t>(bytes.size()));
        p.insert(p.end(), bytes.begin(), bytes.end());
        return Simple(cmd::kIoctl, p);
      },
      [&](logging::TLogJ2534CmdIoctlRequestConnection& r) {
        r.Chnl = channel;
        r.Ioctl = kIoctlRequestConnection;
        r.Data = HexBytes(bytes);
      });
}

TErrorJ2534 TTcpCom::SecAcc(TChnlID channel, const TTxMsg& message, uint32_t typ,
                            const std::vector<uint8_t>& seed, uint8_t param1, uint8_t param2,
                            uint32_t timeout_ms) {
  return Command<logging::TLogJ2534CmdSecAcc>(
      logbit::kSecAcc, cmd::kSecAcc, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        if (seed.size() > kSeedField) return TErrorJ2534::SetError(ERR_INVALID_MSG);
        Bytes p;
        AppendU16(&p, Low16(channel));
        p.push_back(param1);
        p.push_back(param2);
        AppendU32(&p, timeout_ms);
        AppendU32(&p, typ);
        p.push_back(static_cast<uint8_t>(seed.size()));
        AppendField(&p, seed, kSeedField);
        AppendTxRecord(&p, message);
        return Simple(cmd::kSecAcc, p, timeout_ms);
      },
      [&](logging::TLogJ2534CmdSecAcc& r) {
        r.Chnl = channel;
        r.Typ = typ;
        r.Seed = seed;
        r.TmOut = timeout_ms;
        r.Msg = LogTx(message);
      });
}

TErrorJ2534 TTcpCom::SetProgrammingVoltage(uint32_t pin, uint32_t voltage) {
  return Command<logging::TLogJ2534CmdProgrammingVoltage>(
      logbit::kProgrammingVoltage, cmd::kSetProgrammingVoltage, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        Bytes p;
        AppendU16(&p, Low16(pin));
        AppendU32(&p, voltage);
        return Simple(cmd::kSetProgrammingVoltage, p);
      },
      [&](logging::TLogJ2534CmdProgrammingVoltage& r) {
        r.Pin = pin;
        r.Voltage = voltage;
      });
}

// The emulator commands also write a record before they send, with the arguments alone.

TErrorJ2534 TTcpCom::EmuAlloc(TChnlID channel, uint32_t* size) {
  return Command<logging::TLogJ2534CmdEmuAlloc>(
      logbit::kEmuAlloc, cmd::kEmuAlloc, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        *size = 0;
        if (logging::TLvLogger* log = Logger(logbit::kEmuAlloc)) {
          auto r = std::make_unique<logging::TLogJ2534CmdEmuAlloc>();
          r->Cmd = cmd::kEmuAlloc;
          r->Chnl = channel;
          log->Print(0, std::move(r));
        }
        Bytes p;
        AppendU16(&p, Low16(channel));
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kEmuAlloc, p, 0, &data);
        if (st.ok()) {
          ByteReader r(data);
          r.U16();  // not used
          *size = r.U32();
        }
        return st;
      },
      [&](logging::TLogJ2534CmdEmuAlloc& r) {
        r.Chnl = channel;
        r.Size = *size;
      });
}

TErrorJ2534 TTcpCom::EmuFree(TChnlID channel) {
  return Command<logging::TLogJ2534CmdGen>(
      logbit::kEmuFree, cmd::kEmuFree, Timing::kUntimed, [&]() REQUIRES(lock_) {
        if (logging::TLvLogger* log = Logger(logbit::kEmuFree)) {
          auto r = std::make_unique<logging::TLogJ2534CmdEmuFree>();
          r->Cmd = cmd::kEmuFree;
          r->Chnl = channel;
          log->Print(0, std::move(r));
        }
        Bytes p;
        AppendU16(&p, Low16(channel));
        return Simple(cmd::kEmuFree, p);
      });
}

TErrorJ2534 TTcpCom::EmuWrite(TChnlID channel, uint32_t address, const std::vector<uint8_t>& data) {
  return Command<logging::TLogJ2534CmdGen>(
      logbit::kEmuWrite, cmd::kEmuWrite, Timing::kUntimed, [&]() REQUIRES(lock_) {
        if (logging::TLvLogger* log = Logger(logbit::kEmuWrite)) {
          auto r = std::make_unique<logging::TLogJ2534CmdEmuWrite>();
          r->Cmd = cmd::kEmuWrite;
          r->Len = Low16(static_cast<uint32_t>(data.size()));
          r->Addr = Low16(address);
          r->Chnl = channel;
          r->Data = HexBytes(data);
          log->Print(0, std::move(r));
        }
        Bytes p;
        AppendU16(&p, Low16(channel));
        AppendU16(&p, Low16(static_cast<uint32_t>(data.size())));
        AppendU32(&p, address);
        p.insert(p.end(), data.begin(), data.end());
        return Simple(cmd::kEmuWrite, p);
      });
}

// --- Device management ---------------------------------------------------------------------------

TErrorJ2534 TTcpCom::ReadVersion(uint32_t* sw_version, uint32_t* hw_type, uint32_t* serial) {
  return Command<logging::TLogJ2534CmdReadVersion>(
      logbit::kVersionAndBoot, cmd::kReadVersion, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        *sw_version = *hw_type = *serial = 0;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kReadVersion, {}, 0, &data);
        if (st.ok()) {
          ByteReader r(data);
          *hw_type = r.U16();
          *sw_version = r.U32();
          *serial = r.U32();
        }
        return st;
      },
      [&](logging::TLogJ2534CmdReadVersion& r) {
        r.SwVer = *sw_version;
        r.HwVer = *hw_type;
        r.Sn = *serial;
      });
}

TErrorJ2534 TTcpCom::GetStatus(uint16_t* tp, uint32_t* mem, uint32_t* bat_mv) {
  return Command<logging::TLogJ2534CmdStatus>(
      logbit::kGetStatus, cmd::kGetStatus, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        *tp = 0;
        *mem = *bat_mv = 0;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kGetStatus, {}, 0, &data);
        if (st.ok()) {
          ByteReader r(data);
          *tp = r.U16();
          *mem = r.U32();
          *bat_mv = r.U32();
        }
        return st;
      },
      [&](logging::TLogJ2534CmdStatus& r) {
        r.TP = *tp;
        r.Mem = *mem;
        r.BatV = *bat_mv;
      });
}

TErrorJ2534 TTcpCom::ReadVBat(uint32_t* mv) {
  return Command<logging::TLogJ2534CmdIoctlReadVBat>(
      logbit::kReadVBat, cmd::kIoctl, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        *mv = 0;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kIoctl, IoctlHeader(0, kIoctlReadVBatt), 0, &data);
        if (!st.ok()) return st;
        if (data.size() < 2) {
          return TErrorJ2534::SetErrorDescr(ERR_INVALID_MSG, "Error response format");
        }
        ByteReader r(data);
        (void)r.Skip(2);
        r.U32();  // not used
        *mv = r.U32();
        return st;
      },
      [&](logging::TLogJ2534CmdIoctlReadVBat& r) {
        r.Ioctl = kIoctlReadVBatt;
        r.VBat = *mv;
      });
}

TErrorJ2534 TTcpCom::SetIP(const std::string& address) {
  return Command<logging::TLogJ2534CmdSetIP>(
      logbit::kSetIP, cmd::kSetIp, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        std::array<uint8_t, 4> ip{};
        if (!ParseHostAddress(address, &ip)) {
          return TErrorJ2534::SetErrorDescr(ERR_FAILED, "Invalid IP format");
        }
        Bytes data;
        TErrorJ2534 sent = SendCommand(cmd::kSetIp, ip, 0, &data);
        if (!sent.ok()) return sent;
        if (data.size() != 7) {
          return TErrorJ2534::SetErrorDescr(ERR_FAILED, "Invalid IP response");
        }
        if (!std::equal(ip.begin(), ip.end(), data.begin() + 3)) {
          return TErrorJ2534::SetErrorDescr(ERR_FAILED, "Error set IP");
        }
        return sent;
      },
      [&](logging::TLogJ2534CmdSetIP& r) { r.IP = address; });
}

TErrorJ2534 TTcpCom::StartBoot() {
  return Command<logging::TLogJ2534CmdGen>(
      logbit::kVersionAndBoot, cmd::kStartBoot, Timing::kTimed,
      [&]() REQUIRES(lock_) { return Simple(cmd::kStartBoot, {}); });
}

}  // namespace zk::link
