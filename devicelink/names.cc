#include "devicelink/names.h"

#include <cstdio>
#include <span>
#include <string_view>

namespace zk {
namespace {

struct NameRow {
  uint32_t value;
  std::string_view name;
};

// Returns the first row of `table` for `value`, or nullptr when it has none.
const NameRow* Find(std::span<const NameRow> table, uint32_t value) {
  for (const NameRow& row : table) {
    if (row.value == value) return &row;
  }
  return nullptr;
}

// Joins the names of the bits of `word` that are set, in table order, with "|". A bit may
// appear in several rows; each of its names is output.
std::string JoinSetBits(std::span<const NameRow> table, uint32_t word) {
  std::string out;
  for (const NameRow& row : table) {
    if ((word & row.value) == 0) continue;
    if (!out.empty()) out += '|';
    out += row.name;
  }
  return out;
}

std::array<uint8_t, 2> Low16LittleEndian(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

constexpr NameRow kProtocols[] = {
    {0x0000, "NIL"},
    {0x0001, "J1850VPW"},
    {0x0002, "J1850PWM"},
    {0x0003, "ISO9141"},
    {0x0004, "ISO14230"},
    {0x0005, "CAN"},
    {0x0006, "ISO15765"},
    {0x0007, "SCI_A_ENGINE"},
    {0x0008, "SCI_A_TRANS"},
    {0x0009, "SCI_B_ENGINE"},
    {0x000A, "SCI_B_TRANS"},
    {0x0200, "FULL_DUPLEX"},
    {0x8000, "J1850VPW_PS"},
    {0x8001, "J1850PWM_PS"},
    {0x8002, "ISO9141_PS"},
    {0x8003, "ISO14230_PS"},
    {0x8004, "CAN_PS"},
    {0x8005, "ISO15765_PS"},
    {0x8006, "J2610_PS"},
    {0x8007, "SW_ISO15765_PS"},
    {0x8008, "SW_CAN_PS"},
    {0x8009, "GM_UART_PS"},
    {0x800A, "UART_ECHO_BYTE_PS"},
    {0x800B, "HONDA_DIAGH_PS"},
    {0x800C, "J1939_PS"},
    {0x800D, "J1708_PS"},
    {0x800E, "TP2_0_PS"},
    {0x800F, "FT_CAN_PS"},
    {0x8010, "FT_ISO15765_PS"},
    {0x8FFE, "TP1_6_PS"},
    {0x8FFF, "NISSAN_PS"},
};

constexpr NameRow kConFlags[] = {
    {0x0100, "CAN_29BIT_ID"}, {0x0200, "ISO9141_NO_CHECKSUM"},
    {0x0800, "CAN_ID_BOTH"},  {0x1000, "ISO9141_K_LINE_ONLY"},
    {0x4000, "BAUD200"},
};

// The order is part of the output: 0x40000 sits between 0x10000 and 0x20000, and the TP 2.0
// names of 0x10000 and 0x20000 come after all single wire CAN names.
constexpr NameRow kRxFlags[] = {
    {0x00001, "TX_MSG_TYPE"},
    {0x00002, "START_OF_MESSAGE"},
    {0x00004, "RX_BREAK"},
    {0x00008, "TX_DONE"},
    {0x00010, "ISO15765_PADDING_ERROR"},
    {0x00080, "ISO15765_ADDR_TYPE"},
    {0x00100, "CAN_29BIT_ID"},
    {0x00200, "TX_FAILED"},
    {0x10000, "SW_CAN_HV_RX"},
    {0x40000, "SW_CAN_NS_RX"},
    {0x20000, "SW_CAN_HS_RX"},
    {0x10000, "TP_20_CONNECTION_ESTABLISHED"},
    {0x20000, "TP_20_CONNECTION_LOST"},
};

constexpr NameRow kTxFlags[] = {
    {0x000001, "ISO15765_NO_TX_DONE"}, {0x000002, "ISO15765_NO_RESP"},
    {0x000040, "ISO15765_FRAME_PAD"},  {0x000080, "ISO15765_ADDR_TYPE"},
    {0x000100, "CAN_29BIT_ID"},        {0x000200, "WAIT_P3_MIN_ONLY"},
    {0x000400, "SW_CAN_HV_TX"},        {0x400000, "SCI_MODE"},
    {0x800000, "SCI_TX_VOLTAGE"},
};

// 6 is reserved in J2534-1 and has no name.
constexpr NameRow kIoctls[] = {
    {1, "GetConfig"},
    {2, "SetConfig"},
    {3, "ReadVBat"},
    {4, "FiveBaudInit"},
    {5, "FastInit"},
    {7, "ClearTxBuffer"},
    {8, "ClearRxBuffer"},
    {9, "ClearPeriodicMsgs"},
    {10, "ClearMsgFilters"},
    {11, "ClearFunctMsgLookupTable"},
    {12, "AddToFunctMsgLookupTable"},
    {13, "DeleteFromToFunctMsgLookupTable"},
    {14, "ReadProgVoltage"},
    {0x8000, "SwCANHS"},
    {0x8001, "SwCANNS"},
    {0x8002, "SetPollResponse"},
    {0x8003, "BecomeMaster"},
    {0x8004, "StartRepeatMessage"},
    {0x8005, "QueryRepeatMessage"},
    {0x8006, "StopRepeatMessage"},
    {0x8007, "GetDeviceConfig"},
    {0x8008, "SetDeviceConfig"},
    {0x8009, "ProtectJ1939Addr"},
    {0x800A, "RequestConnection"},
    {0x800B, "GetDeviceInfo"},
    {0x800C, "GetProtocolInfo"},
};

// The configuration parameters the adapter supports, plus its own 0x10000..0x10003. 2, 6, 8, 11
// and 13 have no name. TP20TWAIT and TP20RXIDPASSIVE lack the underscore of their neighbours and
// IOS15765_FS reads IOS, not ISO: that is how they are named, do not correct them.
constexpr NameRow kParameters[] = {
    {1, "DATA_RATE"},
    {3, "LOOPBACK"},
    {4, "NODE_ADDRESS"},
    {5, "NETWORK_LINE"},
    {7, "P1_MAX"},
    {9, "P2_MAX"},
    {10, "P3_MIN"},
    {12, "P4_MIN"},
    {14, "W1"},
    {15, "W2"},
    {16, "W3"},
    {17, "W4"},
    {18, "W5"},
    {19, "TIDLE"},
    {20, "TINIL"},
    {21, "TWUP"},
    {22, "PARITY"},
    {23, "BIT_SAMPLE_POINT"},
    {24, "SYNC_JUMP_WIDTH"},
    {25, "W0"},
    {26, "T1_MAX"},
    {27, "T2_MAX"},
    {28, "T4_MAX"},
    {29, "T5_MAX"},
    {30, "ISO15765_BS"},
    {31, "ISO15765_STMIN"},
    {32, "DATA_BITS"},
    {33, "FIVE_BAUD_MOD"},
    {34, "BS_TX"},
    {35, "STMIN_TX"},
    {36, "T3_MAX"},
    {37, "ISO15765_WFT_MAX"},
    {0x8000, "CAN_MIXED_FORMAT"},
    {0x8001, "J1962_PINS"},
    {0x8010, "SW_CAN_HS_DATA_RATE"},
    {0x8011, "SW_CAN_SPEEDCHANGE_ENABLE"},
    {0x8012, "SW_CAN_RES_SWITCH"},
    {0x8020, "ACTIVE_CHANNELS"},
    {0x8021, "SAMPLE_RATE"},
    {0x8022, "SAMPLES_PER_READING"},
    {0x8023, "READINGS_PER_MSG"},
    {0x8024, "AVERAGING_METHOD"},
    {0x8025, "SAMPLE_RESOLUTION"},
    {0x8026, "INPUT_RANGE_LOW"},
    {0x8027, "INPUT_RANGE_HIGH"},
    {0x8028, "UEB_T0_MIN"},
    {0x8029, "UEB_T1_MAX"},
    {0x802A, "UEB_T2_MAX"},
    {0x802B, "UEB_T3_MAX"},
    {0x802C, "UEB_T4_MIN"},
    {0x802D, "UEB_T5_MAX"},
    {0x802E, "UEB_T6_MAX"},
    {0x802F, "UEB_T7_MIN"},
    {0x8030, "UEB_T7_MAX"},
    {0x8031, "UEB_T9_MIN"},
    {0x803D, "J1939_PINS"},
    {0x803E, "J1708_PINS"},
    {0x803F, "J1939_T1"},
    {0x8040, "J1939_T2"},
    {0x8041, "J1939_T3"},
    {0x8042, "J1939_T4"},
    {0x8043, "J1939_BRDCST_MIN_DELAY"},
    {0x8044, "TP20_TBRINT"},
    {0x8045, "TP20_TE"},
    {0x8046, "TP20_MNTC"},
    {0x8047, "TP20_TCTA"},
    {0x8048, "TP20_MNCT"},
    {0x8049, "TP20_MNTB"},
    {0x804A, "TP20_MNT"},
    {0x804B, "TP20TWAIT"},
    {0x804C, "TP20_T1"},
    {0x804D, "TP20_T3"},
    {0x804E, "TP20_IDENTIFIER"},
    {0x804F, "TP20RXIDPASSIVE"},
    {0x10000, "P2_CAN"},
    {0x10001, "P3_CAN"},
    {0x10002, "TP16_CHNL"},
    {0x10003, "IOS15765_FS"},
};

// Command letters of the device link and the boot-loader operation codes.
constexpr NameRow kCommands[] = {
    {'A', "JConnect"},
    {'B', "JDisconnect"},
    {'C', "JReadMsg"},
    {'D', "JWriteMsg"},
    {'E', "JStartPeriodMsg"},
    {'F', "JStopPeriodMsg"},
    {'G', "JStartMsgFilter"},
    {'H', "JStopMsgFilter"},
    {'I', "JReadVersion"},
    // J, I, O, CYRILLIC CAPITAL LETTER ES (U+0421, UTF-8 D0 A1), t, l. It looks like "JIOCtl"
    // but is not; the bytes are spelled out so the source encoding cannot change them.
    {'J',
     "JIO\xD0\xA1"
     "tl"},
    {'K', "JStartBoot"},
    {'L', "JStatus"},
    {'M', "JSecAcc"},
    {'N', "JHwTest"},
    {'O', "JLinkTest"},
    {'Q', "JReadCable"},
    {'R', "JReadVoltage"},
    {'S', "JSetProgV"},
    {'T', "JOpen"},
    {'U', "JClose"},
    {'V', "JLvConnect"},
    {0xE0, "JBootOpen"},
    {0xE1, "JBootClose"},
    {0xE2, "JBootStartPrg"},
    {0xE3, "JBootAbout"},
    {0xE4, "JBootWriteFlash"},
};

}  // namespace

std::string TProtID::ToString(bool prefix) const {
  std::string out = prefix ? "j2534.CProt" : "";
  if (const NameRow* row = Find(kProtocols, v)) {
    out += row->name;
  } else {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(v));
    out += hex;
  }
  return out;
}

std::array<uint8_t, 2> TProtID::ToBytes() const { return Low16LittleEndian(v); }

std::string TConFlags::String() const { return JoinSetBits(kConFlags, v); }

std::array<uint8_t, 2> TConFlags::ToBytes() const { return Low16LittleEndian(v); }

std::string TRxFlags::String() const { return JoinSetBits(kRxFlags, v); }

std::string TTxFlags::String() const { return JoinSetBits(kTxFlags, v); }

std::string IoctlToString(uint32_t ioctl_id) {
  if (const NameRow* row = Find(kIoctls, ioctl_id)) return std::string(row->name);
  return "-Error ioctl:" + std::to_string(ioctl_id);
}

std::string ParToString(uint32_t parameter_id) {
  if (const NameRow* row = Find(kParameters, parameter_id)) return std::string(row->name);
  return "ParUnknow";
}

std::string CmdToString(uint8_t command) {
  if (const NameRow* row = Find(kCommands, command)) return std::string(row->name);
  return "-Error cmd:" + std::to_string(command);
}

}  // namespace zk
