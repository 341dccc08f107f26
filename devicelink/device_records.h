// The log records of the device client's commands: one record type per kind of command, each an
// `ILogStruct` whose `Print` renders one line (ReadMsgs: several), plus the helpers that render
// messages inside them.
//
// A record carries the command's arguments, results, final status (`Err`) and, where it has one,
// the operation time `TOp` in ms. `Cmd` is the command letter, or a boot operation code
// 0xE0..0xE4. Fields that a line does not print are carried all the same.
//
// Line pieces are separated by one blank, also where a piece is empty. The status piece is the
// code's text without detail between double quotes, empty for status 0. 32-bit numbers print as
// signed decimals, 16-bit ones as unsigned. Data bytes print as upper-case hexadecimal; for the
// ISO 15765 protocols a leading CAN identifier is set apart in parentheses.
//
// Records are plain values: built by one thread, then handed to a logger, which prints them on
// its writer thread.
#ifndef ZK_DEVICELINK_DEVICE_RECORDS_H_
#define ZK_DEVICELINK_DEVICE_RECORDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devicelink/names.h"
#include "devicelink/status.h"
#include "logging/log_struct.h"

namespace zk::logging {

// --- Messages inside records -----------------------------------------------------------------

struct TLogJ2534TxMsg {
  TProtID Prot;
  TTxFlags Fl;
  uint16_t EDI = 0;
  std::vector<uint8_t> Data;
};

struct TLogJ2534RxMsg {
  TProtID Prot;
  TRxFlags St;
  uint32_t TsB = 0;  // time stamp in microseconds
  uint16_t EDI = 0;
  std::vector<uint8_t> Data;
};

struct TLogJ2534Param {
  uint32_t Nm = 0;  // parameter id
  uint32_t Vl = 0;  // value
};

// "{" protocol "," transmit flags "," EDI "," data "}".
std::string TxMsgToString(const TLogJ2534TxMsg& msg);
// "[" messages joined by "," "]".
std::string TxMsgsToString(const std::vector<TLogJ2534TxMsg>& msgs);
// "{" protocol "," receive flags "," s.mmm.uuu "," EDI "," data "}".
std::string LogRxMsgToString(const TLogJ2534RxMsg& msg);
// "[", a line feed and a blank, the messages separated by a line feed and a blank, "]".
std::string RxMsgsToString(const std::vector<TLogJ2534RxMsg>& msgs);

// Upper-case hexadecimal, two digits per byte, no separators.
std::string HexBytes(std::span<const uint8_t> bytes);

// --- Records ---------------------------------------------------------------------------------

// cmd err ms. Opening, closing, StartBoot, EmuFree, EmuWrite and the boot operations.
struct TLogJ2534CmdGen final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdConnect final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  TProtID Prot;
  TConFlags Fl;
  uint32_t Baud = 0;
  uint32_t Chnl = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdLvConnect final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdDisconnect final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdStartMsgFilter final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Typ = 0;
  std::string Flow;  // flow-control data, hexadecimal
  TTxFlags Fl;
  std::string Mask;  // hexadecimal
  std::string Patt;  // hexadecimal
  uint32_t Fltr = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdStopMsgFilter final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Fltr = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdReadMsg final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t TmOut = 0;
  uint32_t NMsg = 0;   // messages wanted
  uint32_t NMsgR = 0;  // messages received
  std::vector<TLogJ2534RxMsg> Msg;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdWriteMsg final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t TmOut = 0;
  std::vector<TLogJ2534TxMsg> Msg;
  uint32_t NMsgR = 0;  // messages sent
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdProgrammingVoltage final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Pin = 0;
  uint32_t Voltage = 0;
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdStartPeriodicMsg final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t TmIntvl = 0;
  TLogJ2534TxMsg Msg;
  uint32_t MsgID = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdStopPeriodicMsg final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t MsgID = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdReadVersion final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t SwVer = 0;
  uint32_t HwVer = 0;
  uint32_t Sn = 0;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdStatus final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint16_t TP = 0;
  uint32_t Mem = 0;
  uint32_t BatV = 0;  // millivolts
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdSetIP final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  std::string IP;
  uint32_t MsgID = 0;
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdIoctlGetParam final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Ioctl = 0;
  std::vector<TLogJ2534Param> Prm;  // the pairs read
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdIoctlSetParam final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Ioctl = 0;
  std::string InData;  // the request payload, hexadecimal
  std::vector<TLogJ2534Param> Prm;
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdIoctlReadVBat final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Ioctl = 0;
  uint32_t VBat = 0;  // millivolts
  ErrJ2534 Err = 0;
  uint16_t TOp = 0;
};

struct TLogJ2534CmdIoctlFastInit final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Ioctl = 0;
  TLogJ2534TxMsg Msg;
  TLogJ2534RxMsg MsgR;
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdIoctlFiveBaud final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Ioctl = 0;
  std::string Msg;   // the ECU address, hexadecimal
  std::string MsgR;  // the key bytes, hexadecimal
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdSecAcc final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Typ = 0;
  std::vector<uint8_t> Seed;
  uint32_t TmOut = 0;
  TLogJ2534TxMsg Msg;
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdIoctlClearRxTx final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Ioctl = 0;
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdEmuAlloc final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Size = 0;
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdEmuFree final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdEmuWrite final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint16_t Len = 0;
  uint16_t Addr = 0;  // low 16 bits of the address
  uint32_t Chnl = 0;
  std::string Data;  // hexadecimal
  ErrJ2534 Err = 0;
};

struct TLogJ2534CmdIoctlRequestConnection final : ILogStruct {
  std::string Print() const override;
  uint8_t Cmd = 0;
  uint32_t Chnl = 0;
  uint32_t Ioctl = 0;
  std::string Data;  // hexadecimal
  ErrJ2534 Err = 0;
};

}  // namespace zk::logging

#endif  // ZK_DEVICELINK_DEVICE_RECORDS_H_
