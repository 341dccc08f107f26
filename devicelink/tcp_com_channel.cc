// TTcpCom's channel commands: connect and disconnect, reading and writing messages, periodic
// messages, message filters and the ioctls that clear a channel's buffers and lists.
#include <cstdint>

#include "devicelink/ioctl_ids.h"
#include "devicelink/tcp_com_parts.h"

namespace zk::link {
namespace {

// Ioctl identifiers carried by 'J' (devicelink/ioctl_ids.h).
constexpr uint16_t kIoctlClearTxBuffer = ioctl::kClearTxBuffer;
constexpr uint16_t kIoctlClearRxBuffer = ioctl::kClearRxBuffer;
constexpr uint16_t kIoctlClearPeriodicMsgs = ioctl::kClearPeriodicMsgs;
constexpr uint16_t kIoctlClearMsgFilters = ioctl::kClearMsgFilters;

// Message filters.
constexpr uint32_t kPassFilter = 1;
constexpr uint32_t kBlockFilter = 2;
constexpr uint32_t kFlowControlFilter = 3;
constexpr size_t kMaxFilterBytes = kMaxFrameMessage;          // mask and pattern
constexpr size_t kMaxFlowControlBytes = kMaxFlowControlData;  // in a kFlowControlField field
constexpr uint32_t kMaxFilterChannel = 4;
constexpr uint32_t kMaxFilterId = 80;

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

}  // namespace zk::link
