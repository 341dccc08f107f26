#include "devicelink/device_records.h"

#include <cstdio>
#include <string_view>

namespace zk::logging {
namespace {

constexpr uint32_t kIso15765AddrType = 0x80;  // extended addressing: a 5-byte CAN identifier

// The ISO 15765 family, whose data begin with a CAN identifier.
constexpr uint32_t kIso15765Protocols[] = {0x0006, 0x8005, 0x8007, 0x8010};

struct FilterTypeName {
  uint32_t type;
  std::string_view name;
};
constexpr FilterTypeName kFilterTypes[] = {
    {1, "PassFilter"},
    {2, "BlockFilter"},
    {3, "FlowControlFilter"},
};

std::string_view FilterTypeToString(uint32_t type) {
  for (const FilterTypeName& row : kFilterTypes) {
    if (row.type == type) return row.name;
  }
  return "FltError";
}

bool IsIso15765(TProtID protocol) {
  for (uint32_t p : kIso15765Protocols) {
    if (p == protocol.v) return true;
  }
  return false;
}

// Message data, with the CAN identifier of an ISO 15765 message in parentheses.
std::string DataText(TProtID protocol, uint32_t flags, const std::vector<uint8_t>& data) {
  if (!IsIso15765(protocol) || data.size() <= 5) return HexBytes(data);
  size_t id_size = (flags & kIso15765AddrType) ? 5 : 4;
  std::span<const uint8_t> all(data);
  return "(" + HexBytes(all.first(id_size)) + ")" + HexBytes(all.subspan(id_size));
}

std::string Signed(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

// One line, piece by piece; the command name comes first.
class Line {
 public:
  explicit Line(uint8_t cmd) : text_(CmdToString(cmd)) {}

  Line& Add(std::string_view piece) {
    text_.push_back(' ');
    text_.append(piece);
    return *this;
  }
  Line& Num(uint32_t v) { return Add(Signed(v)); }
  Line& Num16(uint16_t v) { return Add(std::to_string(v)); }
  // The status text without detail, quoted; empty for success.
  Line& Err(ErrJ2534 code) {
    std::string text = JErrToString(code, "");
    return Add(text.empty() ? text : "\"" + text + "\"");
  }
  Line& Ms(uint16_t op_ms) { return Add(std::to_string(op_ms) + "ms"); }

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

std::string ParamsToString(const std::vector<TLogJ2534Param>& params) {
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out.push_back(',');
    out += ParToString(params[i].Nm) + ":" + Signed(params[i].Vl);
  }
  return out + "]";
}

std::string VoltageText(uint32_t mv) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%u.%03uV", mv / 1000, mv % 1000);
  return buf;
}

}  // namespace

std::string HexBytes(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string TxMsgToString(const TLogJ2534TxMsg& msg) {
  return "{" + msg.Prot.ToString(false) + "," + msg.Fl.String() + "," + std::to_string(msg.EDI) +
         "," + DataText(msg.Prot, msg.Fl.v, msg.Data) + "}";
}

std::string TxMsgsToString(const std::vector<TLogJ2534TxMsg>& msgs) {
  std::string out = "[";
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i) out.push_back(',');
    out += TxMsgToString(msgs[i]);
  }
  return out + "]";
}

std::string LogRxMsgToString(const TLogJ2534RxMsg& msg) {
  char stamp[40];
  std::snprintf(stamp, sizeof(stamp), "%u.%03u.%03u", msg.TsB / 1000000, msg.TsB % 1000000 / 1000,
                msg.TsB % 1000);
  return "{" + msg.Prot.ToString(false) + "," + msg.St.String() + "," + stamp + "," +
         std::to_string(msg.EDI) + "," + DataText(msg.Prot, msg.St.v, msg.Data) + "}";
}

std::string RxMsgsToString(const std::vector<TLogJ2534RxMsg>& msgs) {
  std::string out = "[\n ";
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i) out += "\n ";
    out += LogRxMsgToString(msgs[i]);
  }
  return out + "]";
}

std::string TLogJ2534CmdGen::Print() const { return Line(Cmd).Err(Err).Ms(TOp).str(); }

std::string TLogJ2534CmdConnect::Print() const {
  return Line(Cmd)
      .Add(Prot.ToString(false))
      .Num(Baud)
      .Add(Fl.String())
      .Num(Chnl)
      .Err(Err)
      .Ms(TOp)
      .str();
}

std::string TLogJ2534CmdLvConnect::Print() const {
  return Line(Cmd).Num(Chnl).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdDisconnect::Print() const {
  return Line(Cmd).Num(Chnl).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdStartMsgFilter::Print() const {
  return Line(Cmd)
      .Num(Chnl)
      .Add(FilterTypeToString(Typ))
      .Add(Fl.String())
      .Add(Mask)
      .Add(Patt)
      .Add(Flow)
      .Num(Fltr)
      .Err(Err)
      .Ms(TOp)
      .str();
}

std::string TLogJ2534CmdStopMsgFilter::Print() const {
  return Line(Cmd).Num(Chnl).Num(Fltr).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdReadMsg::Print() const {
  return Line(Cmd)
      .Num(Chnl)
      .Num(TmOut)
      .Add(Signed(NMsg) + "-" + Signed(NMsgR))
      .Add(RxMsgsToString(Msg))
      .Err(Err)
      .Ms(TOp)
      .str();
}

std::string TLogJ2534CmdWriteMsg::Print() const {
  return Line(Cmd)
      .Num(Chnl)
      .Num(TmOut)
      .Add(Signed(static_cast<uint32_t>(Msg.size())) + "-" + Signed(NMsgR))
      .Add(TxMsgsToString(Msg))
      .Err(Err)
      .Ms(TOp)
      .str();
}

std::string TLogJ2534CmdProgrammingVoltage::Print() const {
  return Line(Cmd).Num(Chnl).Err(Err).str();
}

std::string TLogJ2534CmdStartPeriodicMsg::Print() const {
  return Line(Cmd).Num(Chnl).Num(TmIntvl).Add(TxMsgToString(Msg)).Num(MsgID).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdStopPeriodicMsg::Print() const {
  return Line(Cmd).Num(Chnl).Num(MsgID).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdReadVersion::Print() const {
  return Line(Cmd).Num(SwVer).Num(HwVer).Num(Sn).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdStatus::Print() const {
  char volts[32];
  std::snprintf(volts, sizeof(volts), "%.2fV", BatV / 1000.0);
  return Line(Cmd).Num16(TP).Num(Mem).Add(volts).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdSetIP::Print() const { return Line(Cmd).Err(Err).str(); }

std::string TLogJ2534CmdIoctlGetParam::Print() const {
  return Line(Cmd).Num(Chnl).Add(IoctlToString(Ioctl)).Num(Ioctl).Err(Err).str();
}

std::string TLogJ2534CmdIoctlSetParam::Print() const {
  return Line(Cmd)
      .Num(Chnl)
      .Add(IoctlToString(Ioctl))
      .Add(ParamsToString(Prm))
      .Err(Err)
      .Ms(TOp)
      .str();
}

std::string TLogJ2534CmdIoctlReadVBat::Print() const {
  return Line(Cmd).Add(IoctlToString(Ioctl)).Add(VoltageText(VBat)).Err(Err).Ms(TOp).str();
}

std::string TLogJ2534CmdIoctlFastInit::Print() const {
  return Line(Cmd)
      .Num(Chnl)
      .Add(IoctlToString(Ioctl))
      .Add(TxMsgToString(Msg))
      .Add(LogRxMsgToString(MsgR))
      .Err(Err)
      .str();
}

std::string TLogJ2534CmdIoctlFiveBaud::Print() const {
  return Line(Cmd).Num(Chnl).Add(IoctlToString(Ioctl)).Add(Msg).Add(MsgR).Err(Err).str();
}

std::string TLogJ2534CmdSecAcc::Print() const { return Line(Cmd).Num(Chnl).Err(Err).str(); }

std::string TLogJ2534CmdIoctlClearRxTx::Print() const {
  return Line(Cmd).Num(Chnl).Add(IoctlToString(Ioctl)).Err(Err).str();
}

std::string TLogJ2534CmdEmuAlloc::Print() const { return Line(Cmd).Num(Chnl).Err(Err).str(); }

std::string TLogJ2534CmdEmuFree::Print() const { return Line(Cmd).Err(Err).str(); }

std::string TLogJ2534CmdEmuWrite::Print() const { return Line(Cmd).Num(Chnl).Err(Err).str(); }

std::string TLogJ2534CmdIoctlRequestConnection::Print() const {
  return Line(Cmd).Num(Chnl).Add(IoctlToString(Ioctl)).Add(Data).Err(Err).str();
}

}  // namespace zk::logging
