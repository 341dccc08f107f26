// Line texts of the device command records.
#include "devicelink/device_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zk::logging {
namespace {

using Bytes = std::vector<uint8_t>;

// The name table renders these protocol ids as ISO15765 and CAN in the expected lines below; only
// ISO15765 data has its identifier set apart.
constexpr uint32_t kIso15765 = 6;
constexpr uint32_t kCan = 5;

// Every field of the record starts at its default (numbers 0, status 0, empty strings and lists).
// The lambda sets only what a case needs, so each expected line also shows how the unset fields
// print.
template <typename T>
std::string Render(std::function<void(T&)> fill) {
  T record;
  fill(record);
  return record.Print();
}

struct Case {
  const char* name;
  // Rendering is deferred into a function, so each record is built and printed inside the loop at
  // the end, where a mismatch is reported under the case name.
  std::function<std::string()> render;
  std::string want;
};

// The command name, as the name table has it.
std::string N(uint8_t cmd) { return CmdToString(cmd); }

// Expected lines begin with N(cmd) so that they depend on the name table only through its own
// function, not on hard-coded command names.
TEST(DeviceRecordsTest, LineTexts) {
  const Case cases[] = {
      {"gen boot open",
       [] {
         return Render<TLogJ2534CmdGen>([](auto& r) {
           // Err stays 0, so the status piece is empty and two blanks separate the name from
           // "12ms": one before and one after the empty piece.
           r.Cmd = 0xE0;
           r.TOp = 12;
         });
       },
       N(0xE0) + "  12ms"},
      {"gen failed: text ends with colon and blank",
       [] {
         return Render<TLogJ2534CmdGen>([](auto& r) {
           r.Cmd = 'T';
           // Status 7 prints its text with the trailing ": " kept inside the quotes. TOp left at 0
           // still prints as "0ms".
           r.Err = 7;
         });
       },
       N('T') + " \"J2534: Failed: \" 0ms"},
      {"connect",
       [] {
         return Render<TLogJ2534CmdConnect>([](auto& r) {
           r.Cmd = 'A';
           // The line orders these as protocol, baud, flags, channel, not in field order; flags
           // 0x100 render as CAN_29BIT_ID.
           r.Prot.v = kIso15765;
           r.Fl.v = 0x100;
           r.Baud = 500000;
           r.Chnl = 2;
           r.TOp = 3;
         });
       },
       N('A') + " ISO15765 500000 CAN_29BIT_ID 2  3ms"},
      {"32-bit fields print signed",
       [] {
         return Render<TLogJ2534CmdDisconnect>([](auto& r) {
           r.Cmd = 'B';
           // 0xFFFFFFFF is a 32-bit field and prints as the signed -1, while the 16-bit TOp of
           // 65535 prints unsigned.
           r.Chnl = 0xFFFFFFFF;
           r.Err = 9;
           r.TOp = 65535;
         });
       },
       N('B') + " -1 \"J2534: Timeout\" 65535ms"},
      {"periodic: blank before the quoted status",
       [] {
         return Render<TLogJ2534CmdStartPeriodicMsg>([](auto& r) {
           r.Cmd = 'E';
           r.Chnl = 1;
           r.TmIntvl = 100;
           // The message fields are protocol, flags, EDI, data. Flags 0 leave an empty piece
           // between commas, and CAN data gets no parentheses.
           r.Msg = {{kCan}, {0}, 0, {0x01, 0x02}};
           r.MsgID = 3;
           r.Err = 7;
         });
       },
       N('E') + " 1 100 {CAN,,0,0102} 3 \"J2534: Failed: \" 0ms"},
      {"filter",
       [] {
         return Render<TLogJ2534CmdStartMsgFilter>([](auto& r) {
           r.Cmd = 'G';
           r.Chnl = 1;
           r.Typ = 3;
           // The printed order is mask, pattern, flow, unlike the field order; type 3 prints as
           // FlowControlFilter and flags 0x40 as ISO15765_FRAME_PAD.
           r.Fl.v = 0x40;
           r.Mask = "FFFFFFFF";
           r.Patt = "000007E8";
           r.Flow = "000007E0";
           r.Fltr = 4;
         });
       },
       N('G') + " 1 FlowControlFilter ISO15765_FRAME_PAD FFFFFFFF 000007E8 000007E0 4  0ms"},
      {"unknown filter type",
       [] {
         return Render<TLogJ2534CmdStartMsgFilter>([](auto& r) {
           r.Cmd = 'G';
           // Type 9 has no name and prints FltError. The empty flags, mask, pattern and flow
           // pieces each keep their blank, giving five blanks before the filter id 0.
           r.Typ = 9;
           r.Err = 29;
         });
       },
       N('G') + " 0 FltError     0 \"J2534: Filter type not supported\" 0ms"},
      {"write: count of messages and sent",
       [] {
         return Render<TLogJ2534CmdWriteMsg>([](auto& r) {
           r.Cmd = 'D';
           r.Chnl = 1;
           r.TmOut = 50;
           // "2-1" is the size of Msg, then NMsgR. Each 7-byte message has its first 4 bytes set
           // apart; flags 0x80 (ISO15765_ADDR_TYPE) add the fifth byte F1 to the parentheses.
           r.Msg = {{{kIso15765}, {0}, 0, {0, 0, 7, 0xE0, 2, 0x10, 3}},
                    {{kIso15765}, {0x80}, 0, {0, 0, 7, 0xE0, 0xF1, 2, 0x3E}}};
           r.NMsgR = 1;
           r.TOp = 4;
         });
       },
       N('D') + " 1 50 2-1 [{ISO15765,,0,(000007E0)021003},{ISO15765,ISO15765_ADDR_TYPE,0,"
                "(000007E0F1)023E}]  4ms"},
      {"read: continuation lines and time stamps",
       [] {
         return Render<TLogJ2534CmdReadMsg>([](auto& r) {
           r.Cmd = 'C';
           r.Chnl = 1;
           r.TmOut = 10;
           r.NMsg = 5;
           r.NMsgR = 2;
           // Time stamps split microseconds into s.mmm.uuu: 12345678 gives 12.345.678 and 5 gives
           // 0.000.005. The second message has only 5 bytes, so no parentheses.
           r.Msg = {{{kIso15765}, {0}, 12345678, 0, {0, 0, 7, 0xE8, 2, 0x50, 3}},
                    {{kIso15765}, {0}, 5, 0, {0, 0, 7, 0xE8, 2}}};
           r.Err = 9;
           r.TOp = 11;
         });
       },
       N('C') + " 1 10 5-2 [\n {ISO15765,,12.345.678,0,(000007E8)025003}\n "
                "{ISO15765,,0.000.005,0,000007E802}] \"J2534: Timeout\" 11ms"},
      {"read: no messages",
       [] { return Render<TLogJ2534CmdReadMsg>([](auto& r) { r.Cmd = 'C'; }); },
       N('C') + " 0 0 0-0 [\n ]  0ms"},
      {"version",
       [] {
         return Render<TLogJ2534CmdReadVersion>([](auto& r) {
           r.Cmd = 'I';
           // 0x00010203 prints as 66051 and 0xFF04 as 65284, as plain decimals.
           r.SwVer = 0x00010203;
           r.HwVer = 0xFF04;
           r.Sn = 100001;
           r.TOp = 1;
         });
       },
       N('I') + " 66051 65284 100001  1ms"},
      {"status: volts with two decimals",
       [] {
         return Render<TLogJ2534CmdStatus>([](auto& r) {
           r.Cmd = 'L';
           r.TP = 1;
           r.Mem = 32768;
           // 12600 mV prints with two decimals as 12.60V. The ReadVBat case below prints three:
           // 12005 mV gives 12.005V.
           r.BatV = 12600;
           r.TOp = 2;
         });
       },
       N('L') + " 1 32768 12.60V  2ms"},
      {"read vbat: millivolts in three digits",
       [] {
         return Render<TLogJ2534CmdIoctlReadVBat>([](auto& r) {
           r.Cmd = 'J';
           // Ioctl 3 prints as ReadVBat. This record has no channel, so the name follows the
           // command directly.
           r.Ioctl = 3;
           r.VBat = 12005;
           r.TOp = 1;
         });
       },
       N('J') + " ReadVBat 12.005V  1ms"},
      {"set param list",
       [] {
         return Render<TLogJ2534CmdIoctlSetParam>([](auto& r) {
           r.Cmd = 'J';
           r.Chnl = 1;
           r.Ioctl = 2;
           // Parameter 1 prints as DATA_RATE and an id with no name as ParUnknow, each pair as
           // name:value.
           r.Prm = {{1, 500000}, {0x1234567, 1}};
           r.TOp = 1;
         });
       },
       N('J') + " 1 SetConfig [DATA_RATE:500000,ParUnknow:1]  1ms"},
      {"set param empty list",
       [] {
         return Render<TLogJ2534CmdIoctlSetParam>([](auto& r) {
           r.Cmd = 'J';
           r.Ioctl = 2;
         });
       },
       N('J') + " 0 SetConfig []  0ms"},
      {"get param",
       [] {
         return Render<TLogJ2534CmdIoctlGetParam>([](auto& r) {
           r.Cmd = 'J';
           r.Chnl = 2;
           r.Ioctl = 1;
           // GetParam has no operation time, so its line ends with the quoted status.
           r.Err = 7;
         });
       },
       N('J') + " 2 GetConfig 1 \"J2534: Failed: \""},
      {"fast init",
       [] {
         return Render<TLogJ2534CmdIoctlFastInit>([](auto& r) {
           r.Cmd = 'J';
           r.Chnl = 1;
           r.Ioctl = 5;
           // Protocol 4 prints as ISO14230; only the received message carries a time stamp, so
           // 1000 us shows as 0.001.000. The trailing blank is the empty status piece.
           r.Msg = {{4}, {0}, 0, {0xC1, 0x33, 0xF1, 0x81}};
           r.MsgR = {{4}, {0}, 1000, 0, {0x83, 0xF1, 0x33, 0xC1}};
         });
       },
       N('J') + " 1 FastInit {ISO14230,,0,C133F181} {ISO14230,,0.001.000,0,83F133C1} "},
      {"five baud",
       [] {
         return Render<TLogJ2534CmdIoctlFiveBaud>([](auto& r) {
           r.Cmd = 'J';
           r.Chnl = 1;
           r.Ioctl = 4;
           // The ECU address and key bytes are stored as text and printed unchanged.
           r.Msg = "33";
           r.MsgR = "8F08";
         });
       },
       N('J') + " 1 FiveBaudInit 33 8F08 "},
      {"clear",
       [] {
         return Render<TLogJ2534CmdIoctlClearRxTx>([](auto& r) {
           r.Cmd = 'J';
           r.Chnl = 1;
           r.Ioctl = 8;
         });
       },
       N('J') + " 1 ClearRxBuffer "},
      {"request connection",
       [] {
         return Render<TLogJ2534CmdIoctlRequestConnection>([](auto& r) {
           r.Cmd = 'J';
           r.Chnl = 1;
           // 0x800A prints as RequestConnection, followed by the stored data text.
           r.Ioctl = 0x800A;
           r.Data = "0A0B";
         });
       },
       N('J') + " 1 RequestConnection 0A0B "},
      {"set ip",
       [] {
         return Render<TLogJ2534CmdSetIP>([](auto& r) {
           r.Cmd = '[';
           // The IP and MsgID are not printed; the line is the name and the status only.
           r.IP = "10.0.0.5";
           r.Err = 7;
         });
       },
       N('[') + " \"J2534: Failed: \""},
      {"sec acc",
       [] {
         return Render<TLogJ2534CmdSecAcc>([](auto& r) {
           r.Cmd = 'M';
           r.Chnl = 1;
           // Status 0x503 has its own text; Typ, Seed, TmOut and Msg do not appear in the line.
           r.Err = 0x503;
         });
       },
       N('M') + " 1 \"J2534: Invalid length seed of Security Access\""},
      {"programming voltage",
       [] {
         return Render<TLogJ2534CmdProgrammingVoltage>([](auto& r) {
           r.Cmd = 'S';
           // Pin and Voltage are not printed; "0 " is the channel followed by the empty status
           // piece.
           r.Pin = 15;
         });
       },
       N('S') + " 0 "},
      {"emu alloc",
       [] {
         return Render<TLogJ2534CmdEmuAlloc>([](auto& r) {
           r.Cmd = 'X';
           r.Chnl = 1;
         });
       },
       N('X') + " 1 "},
      {"emu free", [] { return Render<TLogJ2534CmdEmuFree>([](auto& r) { r.Cmd = 'Y'; }); },
       N('Y') + " "},
      {"emu write",
       [] {
         return Render<TLogJ2534CmdEmuWrite>([](auto& r) {
           r.Cmd = 'Z';
           r.Chnl = 3;
         });
       },
       N('Z') + " 3 "},
      {"lv connect",
       [] {
         return Render<TLogJ2534CmdLvConnect>([](auto& r) {
           r.Cmd = 'V';
           r.Chnl = 1;
         });
       },
       N('V') + " 1  0ms"},
      {"stop filter",
       [] {
         return Render<TLogJ2534CmdStopMsgFilter>([](auto& r) {
           r.Cmd = 'H';
           r.Chnl = 5;
           r.Fltr = 1;
           r.Err = 2;
         });
       },
       N('H') + " 5 1 \"J2534: Invalid ChannelID\" 0ms"},
      {"stop periodic",
       [] {
         return Render<TLogJ2534CmdStopPeriodicMsg>([](auto& r) {
           r.Cmd = 'F';
           r.Chnl = 1;
           r.MsgID = 2;
         });
       },
       N('F') + " 1 2  0ms"},
  };
  // Every case runs even after a mismatch, and its name is attached to the failure message.
  for (const Case& c : cases) EXPECT_EQ(c.render(), c.want) << c.name;
}

// Only the text after the last comma is compared: the data piece plus the closing brace. Ids
// 0x8005, 0x8007 and 0x8010 are set apart like 6, protocol 5 never, and 5 bytes or an empty list
// stay plain.
TEST(DeviceRecordsTest, CanIdentifierIsSetApartOnlyForIso15765WithMoreThanFiveBytes) {
  struct DataCase {
    uint32_t protocol;
    uint32_t flags;
    Bytes data;
    const char* want;
  } cases[] = {
      {6, 0, {0, 0, 7, 0xE8, 2, 0x50, 3}, "(000007E8)025003"},
      {6, 0, {0, 0, 7, 0xE8, 2}, "000007E802"},
      {6, 0x80, {0, 0, 7, 0xE8, 0xF1, 2}, "(000007E8F1)02"},
      {0x8005, 0, {1, 2, 3, 4, 5, 6}, "(01020304)0506"},
      {0x8007, 0, {1, 2, 3, 4, 5, 6}, "(01020304)0506"},
      {0x8010, 0, {1, 2, 3, 4, 5, 6}, "(01020304)0506"},
      {5, 0, {0, 0, 7, 0xE8, 2, 0x50, 3}, "000007E8025003"},
      {6, 0, {}, ""},
  };
  for (const DataCase& c : cases) {
    // The received message fields are protocol, flags, time stamp, EDI, data; the time stamp and
    // EDI are 0 here.
    TLogJ2534RxMsg rx{{c.protocol}, {c.flags}, 0, 0, c.data};
    std::string text = LogRxMsgToString(rx);
    EXPECT_EQ(text.substr(text.rfind(',') + 1), std::string(c.want) + "}") << text;
  }
}

TEST(DeviceRecordsTest, MessageLists) {
  // An empty transmit list prints as "[]" without line feeds, unlike the receive list below. A
  // protocol with no name prints in hexadecimal, as 0x1234.
  EXPECT_EQ(TxMsgsToString({}), "[]");
  EXPECT_EQ(TxMsgsToString({{{5}, {0}, 1, {0xAB}}, {{3}, {0}, 0, {}}}),
            "[{CAN,,1,AB},{ISO9141,,0,}]");
  EXPECT_EQ(RxMsgsToString({}), "[\n ]");
  EXPECT_EQ(TxMsgToString({{0x1234}, {0}, 0, {}}), "{0x1234,,0,}");
}

}  // namespace
}  // namespace zk::logging
