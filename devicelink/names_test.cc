/*
 * Unit tests that pin the exact texts of the name functions in names.h: protocol identifiers with
 * and without the prefix, the three flag words, ioctl, parameter and command names, and the
 * little-endian byte form. Most tests run a table of cases through one function and print the
 * failing input beside the mismatch. One test counts every named value across a fixed range, so a
 * lost or doubled row shows up as a wrong total. The expected texts are literal strings, so any
 * edit to a name table in names.cc must be repeated here text for text.
 */
#include "devicelink/names.h"

#include <gtest/gtest.h>

#include <string>

namespace zk {
namespace {

// One protocol case: the identifier, whether the "j2534.CProt" prefix is asked for, and the exact
// text expected.
struct ProtCase {
  uint32_t id;
  bool prefix;
  const char* text;
};

// The cases reach the named ids at both ends (0 and 0x8FFF), an unnamed id of exactly four digits,
// one padded up to four (11 gives "0x000B") and one longer than four. They also put the prefix in
// front of both a name and a hex fallback.
TEST(Names, ProtocolToString) {
  const ProtCase cases[] = {
      {0, false, "NIL"},
      {6, false, "ISO15765"},
      {0x200, false, "FULL_DUPLEX"},
      {0x8FFE, false, "TP1_6_PS"},
      {0x8FFF, true, "j2534.CProtNISSAN_PS"},
      {0x1234, false, "0x1234"},
      {11, false, "0x000B"},  // at least four digits, upper case
      {0xABCDE, false, "0xABCDE"},
      {0x8011, true, "j2534.CProt0x8011"},
  };
  for (const ProtCase& c : cases) {
    EXPECT_EQ(TProtID{c.id}.ToString(c.prefix), c.text) << "id " << c.id;
  }
}

// Only the low 16 bits survive, low byte first. 0x12345 keeps 0x2345 and gives 0x45, 0x23. Connect
// flags drop the high word of 0xFFFF4900 the same way.
TEST(Names, ToBytesIsLow16LittleEndian) {
  EXPECT_EQ(TProtID{0x12345}.ToBytes(), (std::array<uint8_t, 2>{0x45, 0x23}));
  EXPECT_EQ(TProtID{6}.ToBytes(), (std::array<uint8_t, 2>{0x06, 0x00}));
  EXPECT_EQ(TConFlags{0xFFFF4900}.ToBytes(), (std::array<uint8_t, 2>{0x00, 0x49}));
}

struct FlagCase {
  uint32_t word;
  const char* text;
};

// The all-ones word lists every named connect flag once, which fixes both the set of names and
// their order. 0x2400 shows that set bits without a name add nothing, not even a separator.
TEST(Names, ConFlagsInTableOrder) {
  const FlagCase cases[] = {
      {0, ""},
      {0x2400, ""},  // unnamed bits only
      {0x4900, "CAN_29BIT_ID|CAN_ID_BOTH|BAUD200"},
      {0xFFFFFFFF, "CAN_29BIT_ID|ISO9141_NO_CHECKSUM|CAN_ID_BOTH|ISO9141_K_LINE_ONLY|BAUD200"},
  };
  for (const FlagCase& c : cases) EXPECT_EQ(TConFlags{c.word}.String(), c.text) << c.word;
}

// 0x30000 shows the order for the shared bits: both SW_CAN names come before both TP_20 names, so
// the output follows the table rows, not the bits. 0x60 names nothing and gives the empty text.
TEST(Names, RxFlagsNameSharedBitsTwice) {
  const FlagCase cases[] = {
      {0, ""},
      {0x60, ""},
      {0x301, "TX_MSG_TYPE|CAN_29BIT_ID|TX_FAILED"},
      {0x10000, "SW_CAN_HV_RX|TP_20_CONNECTION_ESTABLISHED"},
      {0x40000, "SW_CAN_NS_RX"},
      {0x30000, "SW_CAN_HV_RX|SW_CAN_HS_RX|TP_20_CONNECTION_ESTABLISHED|TP_20_CONNECTION_LOST"},
      {0x70000,
       "SW_CAN_HV_RX|SW_CAN_NS_RX|SW_CAN_HS_RX|TP_20_CONNECTION_ESTABLISHED|TP_20_CONNECTION_LOST"},
      {0xFFFFFFFF,
       "TX_MSG_TYPE|START_OF_MESSAGE|RX_BREAK|TX_DONE|ISO15765_PADDING_ERROR|ISO15765_ADDR_TYPE|"
       "CAN_29BIT_ID|TX_FAILED|SW_CAN_HV_RX|SW_CAN_NS_RX|SW_CAN_HS_RX|"
       "TP_20_CONNECTION_ESTABLISHED|TP_20_CONNECTION_LOST"},
  };
  for (const FlagCase& c : cases) EXPECT_EQ(TRxFlags{c.word}.String(), c.text) << c.word;
}

// 0x4 is a set bit with no name, so it yields the empty text. 0x101 gives two names joined by one
// "|".
TEST(Names, TxFlagsInTableOrder) {
  const FlagCase cases[] = {
      {0, ""},
      {0x4, ""},
      {0x101, "ISO15765_NO_TX_DONE|CAN_29BIT_ID"},
      {0xC00000, "SCI_MODE|SCI_TX_VOLTAGE"},
      {0xFFFFFFFF,
       "ISO15765_NO_TX_DONE|ISO15765_NO_RESP|ISO15765_FRAME_PAD|ISO15765_ADDR_TYPE|CAN_29BIT_ID|"
       "WAIT_P3_MIN_ONLY|SW_CAN_HV_TX|SCI_MODE|SCI_TX_VOLTAGE"},
  };
  for (const FlagCase& c : cases) EXPECT_EQ(TTxFlags{c.word}.String(), c.text) << c.word;
}

struct IdCase {
  uint32_t id;
  const char* text;
};

// Gaps inside the named range (0, 6, 15) and the id just past the top (0x800D) fall to the error
// text. The id is printed in decimal, so 0x800D appears as 32781.
TEST(Names, IoctlToString) {
  const IdCase cases[] = {
      {1, "GetConfig"},
      {13, "DeleteFromToFunctMsgLookupTable"},
      {0x800C, "GetProtocolInfo"},
      {6, "-Error ioctl:6"},
      {0, "-Error ioctl:0"},
      {15, "-Error ioctl:15"},
      {0x800D, "-Error ioctl:32781"},
  };
  for (const IdCase& c : cases) EXPECT_EQ(IoctlToString(c.id), c.text) << c.id;
}

// The expected texts keep the table's own spellings, such as "IOS15765_FS". The unnamed cases sit
// in gaps and right after named runs, e.g. 38 after 37 and 0x8032 after 0x8031.
TEST(Names, ParToString) {
  const IdCase cases[] = {
      {1, "DATA_RATE"},         {37, "ISO15765_WFT_MAX"}, {0x8031, "UEB_T9_MIN"},
      {0x803D, "J1939_PINS"},   {0x804B, "TP20TWAIT"},    {0x804F, "TP20RXIDPASSIVE"},
      {0x10003, "IOS15765_FS"}, {0, "ParUnknow"},         {2, "ParUnknow"},
      {6, "ParUnknow"},         {8, "ParUnknow"},         {11, "ParUnknow"},
      {13, "ParUnknow"},        {38, "ParUnknow"},        {0x8032, "ParUnknow"},
      {0x10004, "ParUnknow"},
  };
  for (const IdCase& c : cases) EXPECT_EQ(ParToString(c.id), c.text) << c.id;
}

// Counting the named values over the whole range catches a lost or duplicated row.
TEST(Names, TablesHaveTheirSize) {
  // The scan stops at 0x10100, which covers the 0x80xx ids and 0x10003. A parameter or ioctl named
  // only above that bound would not be counted.
  int parameters = 0;
  int ioctls = 0;
  for (uint32_t id = 0; id <= 0x10100; ++id) {
    if (ParToString(id) != "ParUnknow") ++parameters;
    // rfind(prefix, 0) == 0 is a starts-with test, so any text that does not begin with the error
    // prefix counts as a name.
    if (IoctlToString(id).rfind("-Error ioctl:", 0) != 0) ++ioctls;
  }
  EXPECT_EQ(parameters, 78);
  EXPECT_EQ(ioctls, 26);

  int commands = 0;
  // The counter is an int so that it can pass 0xFF and end the loop; a uint8_t counter would wrap
  // to 0 and loop forever.
  for (int c = 0; c <= 0xFF; ++c) {
    if (CmdToString(static_cast<uint8_t>(c)).rfind("-Error cmd:", 0) != 0) ++commands;
  }
  EXPECT_EQ(commands, 26);
}

TEST(Names, CmdToString) {
  struct Case {
    uint8_t code;
    const char* text;
  };
  // Neighbouring values also fall to the error text with the byte in decimal: the letters 'P' and
  // 'X', 0x40, and 0xE5 just past the boot-loader codes.
  const Case cases[] = {
      {'A', "JConnect"},        {'I', "JReadVersion"},     {'V', "JLvConnect"},
      {0xE0, "JBootOpen"},      {0xE4, "JBootWriteFlash"}, {0x5B, "-Error cmd:91"},  // SetIP '['
      {'P', "-Error cmd:80"},   {'X', "-Error cmd:88"},    {0x40, "-Error cmd:64"},
      {0xE5, "-Error cmd:229"}, {0xFF, "-Error cmd:255"},
  };
  for (const Case& c : cases) EXPECT_EQ(CmdToString(c.code), c.text) << int{c.code};
}

// The name of 'J' has a Cyrillic capital Es where the Latin C would be.
TEST(Names, IoctlLetterNameHasCyrillicEs) {
  // The expected string is built with an explicit length of seven bytes, one letter taking two.
  // The EXPECT_NE then makes sure it differs from the plain Latin spelling.
  const std::string name = CmdToString('J');
  EXPECT_EQ(name, std::string("JIO\xD0\xA1tl", 7));
  EXPECT_NE(name, "JIOCtl");
}

}  // namespace
}  // namespace zk
