// TTcpCom's configuration, initialisation and special commands: the parameter list, GetConfig
// and SetConfig, five-baud and fast initialisation, RequestConnection, SecAcc, the programming
// voltage and the emulator commands.
#include <algorithm>
#include <array>

#include "devicelink/ioctl_ids.h"
#include "devicelink/tcp_com_parts.h"

namespace zk::link {
namespace {

// Ioctl identifiers carried by 'J' (devicelink/ioctl_ids.h).
constexpr uint16_t kIoctlGetConfig = ioctl::kGetConfig;
constexpr uint16_t kIoctlSetConfig = ioctl::kSetConfig;
constexpr uint16_t kIoctlFiveBaudInit = ioctl::kFiveBaudInit;
constexpr uint16_t kIoctlFastInit = ioctl::kFastInit;
constexpr uint16_t kIoctlRequestConnection = ioctl::kRequestConnection;

// Extra reply time of the initialisations, on top of `RxTimout`.
constexpr uint32_t kFiveBaudExtraMs = 10000;
constexpr uint32_t kFastInitExtraMs = 1000;

constexpr size_t kSeedField = 19;  // SecAcc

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

}  // namespace zk::link
