/*
 * Checks the name lookups and flag texts against fixed numbers. The checks cover the gaps between
 * table rows, the fallback each lookup gives for a miss, and the order and 24-bit cut-off of flag
 * texts.
 */
#include "driver/names.h"

#include <gtest/gtest.h>

#include <vector>

namespace zk::driver {
namespace {

// Codes 7, 18, 34, 39 and 0x501 sit in gaps of the status table, so StatusName must return null
// for them rather than a text.
TEST(NamesTest, StatusNames) {
  struct Case {
    uint32_t code;
    const char* name;  // null: no name
  };
  const Case cases[] = {
      {0, "STATUS_NOERROR"},
      {6, "ERR_FLAG_NOT_SUPPORTED"},
      {7, nullptr},
      {9, "ERR_TIME_OUT"},
      {18, nullptr},
      {19, "ERR_PIN_NOT_SUPPORTED"},
      {25, "ERR_BAUDRATE_NOT_SUPPORTED"},
      {27, "ERR_DEVICE_NOT_OPEN"},
      {34, nullptr},
      {38, "ERR_CONCURRENT_API_CALL"},
      {39, nullptr},
      {0x500, "J2534_EXT_ERR_FIVEBAUD_INVADR"},
      {0x501, nullptr},
      {0x508, "J2534_EXT_ERR_NUMMSG"},
      {0x10002, "ERR_RESOURCE_IN_USE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(StatusName(c.code), nullptr);
    } else {
      EXPECT_STREQ(StatusName(c.code), c.name);
    }
  }
}

TEST(NamesTest, ProtocolIoctlAndParameterNames) {
  EXPECT_STREQ(ProtocolName(5), "CAN");
  EXPECT_STREQ(ProtocolName(10), "SCI_B_TRANS");
  EXPECT_STREQ(ProtocolName(0x8013), "ETHERNET_NDIS");
  EXPECT_STREQ(ProtocolName(11), "unknown");
  EXPECT_STREQ(IoctlName(15), "BUS_ON");
  EXPECT_STREQ(IoctlName(0x10ECB), "XENTRY_KWP");
  EXPECT_STREQ(IoctlName(6), "unknown");
  EXPECT_STREQ(ParamName(0x25), "ISO15765_WFT_MAX");
  EXPECT_STREQ(ParamName(0x804E), "TP2_0_IDENTIFER");
  EXPECT_STREQ(ParamName(0x804B), "TP2_0_T_Wait");
  EXPECT_STREQ(ParamName(0x8060), "ISO15765_PAD_VALUE");
  // Values between rows, and 0x8061 just past the last row, all give the empty string.
  for (uint32_t unnamed : {0x00u, 0x02u, 0x06u, 0x08u, 0x09u, 0x0Bu, 0x0Du, 0x32u, 0x8061u}) {
    EXPECT_STREQ(ParamName(unnamed), "") << unnamed;
  }
}

TEST(NamesTest, FlagTexts) {
  EXPECT_EQ(ConnectFlagsText(0x900), "CAN_29BIT_ID|CAN_ID_BOTH");
  EXPECT_EQ(ConnectFlagsText(0x20000001), "FULL_DUPLEX|SNIFF_MODE");
  EXPECT_EQ(ConnectFlagsText(0), "");
  EXPECT_EQ(TxFlagsText(0x50), "ISO15765_FRAME_PAD|ISO15765_PADDING_ERROR");
  EXPECT_EQ(TxFlagsText(0x90000), "TP2_0_BROADCAST_MSG|MSG_PRIORITY_VALUE|FD_CAN_BRS");
  EXPECT_EQ(TxFlagsText(0x20000), "MSG_PRIORITY_VALUE");
  EXPECT_EQ(TxFlagsText(0x1C00000), "SCI_MODE|SCI_TX_VOLTAGE");  // bit 24 is not looked at
  EXPECT_EQ(RxStatusText(5, 0x101), "TX_MSG_TYPE|CAN_29BIT_ID");
  EXPECT_EQ(RxStatusText(5, 0), "");
  // 0x10000 names three rows for CAN because 5 shares a bit with each of 0x800F, 0x8FFE and
  // 0x800C.
  EXPECT_EQ(RxStatusText(5, 0x10000), "SW_CAN_HV_RX|CONNECTION_ESTABLISHED|J1939_ADDRESS_CLAIMED");
  // 0x10 passes only the 0x8FFE test; 0x8000 only the 0x800F and 0x800C tests.
  EXPECT_EQ(RxStatusText(0x10, 0x30000), "CONNECTION_ESTABLISHED|CONNECTION_LOST");
  EXPECT_EQ(RxStatusText(0x8000, 0x70000),
            "SW_CAN_HV_RX|SW_CAN_NS_RX|SW_CAN_HS_RX|CONNECTION_ESTABLISHED|CONNECTION_LOST|"
            "J1939_ADDRESS_LOST|J1939_ADDRESS_CLAIMED");
  // With ProtocolID 0 every protocol-masked row fails, and bit 24 of 0x1380208 is cut off. That
  // leaves 0x8, 0x200 and the three FD_CAN bits in 0x380000.
  EXPECT_EQ(RxStatusText(0, 0x1380208), "TX_OK|TX_FAILED|FD_CAN_BRS|FD_CAN_FORMAT|FD_CAN_ESI");
}

TEST(NamesTest, HexDump) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x00};
  EXPECT_EQ(HexDump(bytes), "01AB00");
  EXPECT_EQ(HexDump({}), "");
  std::vector<uint8_t> long_data(0x10001, 0xF0);
  EXPECT_EQ(HexDump(long_data), "F0");  // the count is taken as 16 bits
}

}  // namespace
}  // namespace zk::driver
