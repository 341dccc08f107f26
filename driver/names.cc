/*
 * Turns J2534 numbers into the texts the trace prints. Four name tables of (value, name) rows are
 * searched linearly by Find, and each public lookup picks its own text for a miss. Three flag
 * tables are walked in row order. Every row whose mask meets the flag word adds its name through
 * Join, so names come out in table order, not bit order. RxStatusText also gates rows by
 * ProtocolID, and HexDump renders bytes through a nibble table. Nothing here holds mutable state:
 * results come only from the constexpr tables and the arguments.
 */
#include "driver/names.h"

#include <algorithm>

namespace zk::driver {
namespace {

// One row of a lookup table: a number and the name it prints as. The names are string literals, so
// a returned pointer stays valid for the whole program.
struct Named {
  uint32_t value;
  const char* name;
};

// Searches linearly from the first row and returns the name of the first row whose value equals
// `value`, or `otherwise` when no row does. The array-reference template takes each table with its
// length and needs no size argument. Example: Find(kStatusNames, 7, nullptr) meets no row for 7
// and returns nullptr.
template <size_t N>
const char* Find(const Named (&table)[N], uint32_t value, const char* otherwise) {
  auto it = std::find_if(std::begin(table), std::end(table),
                         [value](const Named& row) { return row.value == value; });
  return it == std::end(table) ? otherwise : it->name;
}

// Codes in the gaps (7, 18, 34, 39 up to 0x4FF, 0x501 and others) have no row, so StatusName
// returns null for them.
constexpr Named kStatusNames[] = {
    {0, "STATUS_NOERROR"},
    {1, "ERR_NOT_SUPPORTED"},
    {2, "ERR_INVALID_CHANNEL_ID"},
    {3, "ERR_INVALID_PROTOCOL_ID"},
    {4, "ERR_NULL_PARAMETER"},
    {5, "ERR_INVALID_IOCTL_VALUE"},
    {6, "ERR_FLAG_NOT_SUPPORTED"},
    {8, "ERR_DEVICE_NOT_CONNECTED"},
    {9, "ERR_TIME_OUT"},
    {10, "ERR_INVALID_MSG"},
    {11, "ERR_TIME_INTERVAL_NOT_SUPPORTED"},
    {12, "ERR_EXCEEDED_LIMIT"},
    {13, "ERR_INVALID_MSG_ID"},
    {14, "ERR_DEVICE_IN_USE"},
    {15, "ERR_INVALID_IOCTL_ID"},
    {16, "ERR_BUFFER_EMPTY"},
    {17, "ERR_BUFFER_FULL"},
    {19, "ERR_PIN_NOT_SUPPORTED"},
    {20, "ERR_CHANNEL_IN_USE"},
    {21, "ERR_MSG_PROTOCOL_ID"},
    {22, "ERR_INVALID_FILTER_ID"},
    {23, "ERR_NO_FLOW_CONTROL"},
    {24, "ERR_NOT_UNIQUE"},
    {25, "ERR_BAUDRATE_NOT_SUPPORTED"},
    {26, "ERR_INVALID_DEVICE_ID"},
    {27, "ERR_DEVICE_NOT_OPEN"},
    {28, "ERR_NULL_REQUIRED"},
    {29, "ERR_FILTER_TYPE_NOT_SUPPORTED"},
    {30, "ERR_IOCTL_PARAM_ID_NOT_SUPPORTED"},
    {31, "ERR_VOLTAGE_IN_USE"},
    {32, "ERR_PIN_IN_USE"},
    {33, "ERR_INIT_FAILED"},
    {35, "ERR_BUFFER_TOO_SMALL"},
    {36, "ERR_LOG_CHAN_NOT_ALLOWED"},
    {37, "ERR_SELECT_TYPE_NOT_SUPPORTED"},
    {38, "ERR_CONCURRENT_API_CALL"},
    {0x500, "J2534_EXT_ERR_FIVEBAUD_INVADR"},
    {0x502, "J2534_EXT_ERR_SECACC_PARAM"},
    {0x503, "J2534_EXT_ERR_SECACC_LEN"},
    {0x504, "J2534_EXT_ERR_INTERNAL"},
    {0x505, "J2534_EXT_ERR_LEN"},
    {0x506, "J2534_EXT_ERR_INVALID_PACKET"},
    {0x507, "J2534_EXT_ERR_CS_PACKET"},
    {0x508, "J2534_EXT_ERR_NUMMSG"},
    {0x10000, "ERR_ADDRESS_NOT_CLAIMED"},
    {0x10001, "ERR_NO_CONNECTION_ESTABLISHED"},
    {0x10002, "ERR_RESOURCE_IN_USE"},
};

// ProtocolIDs 1 to 10 plus the 0x8000 range; 0 and 11 through 0x7FFF fall through to "unknown".
constexpr Named kProtocolNames[] = {
    {1, "J1850VPW"},
    {2, "J1850PWM"},
    {3, "ISO9141"},
    {4, "ISO14230"},
    {5, "CAN"},
    {6, "ISO15765"},
    {7, "SCI_A_ENGINE"},
    {8, "SCI_A_TRANS"},
    {9, "SCI_B_ENGINE"},
    {10, "SCI_B_TRANS"},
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
    {0x8011, "FD_CAN_PS"},
    {0x8012, "FD_ISO15765_PS"},
    {0x8013, "ETHERNET_NDIS"},
};

// IoctlIDs; 6 and 0x10 through 0x7FFF have no row and print as "unknown".
constexpr Named kIoctlNames[] = {
    {1, "GET_CONFIG"},
    {2, "SET_CONFIG"},
    {3, "READ_VBATT"},
    {4, "FIVE_BAUD_INIT"},
    {5, "FAST_INIT"},
    {7, "CLEAR_TX_BUFFER"},
    {8, "CLEAR_RX_BUFFER"},
    {9, "CLEAR_PERIODIC_MSGS"},
    {10, "CLEAR_MSG_FILTERS"},
    {11, "CLEAR_FUNCT_MSG_LOOKUP_TABLE"},
    {12, "ADD_TO_FUNCT_MSG_LOOKUP_TABLE"},
    {13, "DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE"},
    {14, "READ_PROG_VOLTAGE"},
    {15, "BUS_ON"},
    {0x8000, "SW_CAN_HS"},
    {0x8001, "SW_CAN_NS"},
    {0x8002, "SET_POLL_RESPONSE"},
    {0x8003, "BECOME_MASTER"},
    {0x8004, "START_REPEAT_MESSAGE"},
    {0x8005, "QUERY_REPEAT_MESSAGE"},
    {0x8006, "STOP_REPEAT_MESSAGE"},
    {0x8007, "GET_DEVICE_CONFIG"},
    {0x8008, "SET_DEVICE_CONFIG"},
    {0x8009, "PROTECT_J1939_ADDR"},
    {0x800A, "REQUEST_CONNECTION"},
    {0x800B, "TEARDOWN_CONNECTION"},
    {0x800C, "GET_DEVICE_INFO"},
    {0x800D, "GET_PROTOCOL_INFO"},
    {0x800E, "READ_J1962PIN_VOLTAGE"},
    {0x800F, "GET_NDIS_ADAPTER_INFO"},
    {0x10ECB, "XENTRY_KWP"},
};

// Configuration parameter IDs. Gaps such as 0x02, 0x06, 0x08 and 0x32 come back from ParamName as
// the empty string, which is why a GET_CONFIG entry can print a value as ":5" with no name before
// it.
constexpr Named kParamNames[] = {
    {0x01, "DATA_RATE"},
    {0x03, "LOOPBACK"},
    {0x04, "NODE_ADDRESS"},
    {0x05, "NETWORK_LINE"},
    {0x07, "P1_MAX"},
    {0x0A, "P3_MIN"},
    {0x0C, "P4_MIN"},
    {0x0E, "W1"},
    {0x0F, "W2"},
    {0x10, "W3"},
    {0x11, "W4"},
    {0x12, "W5"},
    {0x13, "TIDLE"},
    {0x14, "TINIL"},
    {0x15, "TWUP"},
    {0x16, "PARITY"},
    {0x17, "BIT_SAMPLE_POINT"},
    {0x18, "SYNC_JUMP_WIDTH"},
    {0x19, "W0"},
    {0x1A, "T1_MAX"},
    {0x1B, "T2_MAX"},
    {0x1C, "T4_MAX"},
    {0x1D, "T5_MAX"},
    {0x1E, "ISO15765_BS"},
    {0x1F, "ISO15765_STMIN"},
    {0x20, "DATA_BITS"},
    {0x21, "FIVE_BAUD_MOD"},
    {0x22, "BS_TX"},
    {0x23, "STMIN_TX"},
    {0x24, "T3_MAX"},
    {0x25, "ISO15765_WFT_MAX"},
    {0x26, "W1_MIN_50"},
    {0x27, "W2_MIN_50"},
    {0x28, "W3_MIN_50"},
    {0x29, "W4_MAX_50"},
    {0x2A, "N_BR_MIN_50"},
    {0x2B, "ISO15765_PAD_VALUE_50"},
    {0x2C, "N_AS_MAX_50"},
    {0x2D, "N_AR_MAX_50"},
    {0x2E, "N_BS_MAX_50"},
    {0x2F, "N_CR_MAX_50"},
    {0x30, "N_CS_MIN_50"},
    {0x31, "ECHO_PHYSICAL_CHANNEL_TX"},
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
    {0x8044, "TP2_0_T_BR_INT"},
    {0x8045, "TP2_0_T_E"},
    {0x8046, "TP2_0_MNTC"},
    {0x8047, "TP2_0_T_CTA"},
    {0x8048, "TP2_0_MNCT"},
    {0x8049, "TP2_0_MNTB"},
    {0x804A, "TP2_0_MNT"},
    {0x804B, "TP2_0_T_Wait"},
    {0x804C, "TP2_0_T1"},
    {0x804D, "TP2_0_T3"},
    {0x804E, "TP2_0_IDENTIFER"},
    {0x804F, "TP2_0_RXIDPASSIVE"},
    {0x805C, "FD_CAN_DATA_PHASE_RATE"},
    {0x805D, "FD_ISO15765_TX_DATA_LENGTH"},
    {0x805E, "HS_CAN_TERMINATION"},
    {0x805F, "N_CR_MAX"},
    {0x8060, "ISO15765_PAD_VALUE"},
};

// A flag row names the bits of `mask`: it applies when any of them is set.
struct FlagRow {
  uint32_t mask;
  const char* name;
};

// Rows run in ascending bit order, so ConnectFlagsText(0x900) gives CAN_29BIT_ID before
// CAN_ID_BOTH.
constexpr FlagRow kConnectFlags[] = {
    {0x1, "FULL_DUPLEX"},           {0x100, "CAN_29BIT_ID"},         {0x200, "ISO9141_NO_CHECKSUM"},
    {0x800, "CAN_ID_BOTH"},         {0x1000, "ISO9141_K_LINE_ONLY"}, {0x10000, "NDIS_PINS_OPTION1"},
    {0x20000, "NDIS_PINS_OPTION2"}, {0x20000000, "SNIFF_MODE"},
};

// 0x40 comes before 0x10, and any priority bit adds MSG_PRIORITY_VALUE besides its own name.
constexpr FlagRow kTxFlags[] = {
    {0x1, "ISO15765_NO_TXDONE"},      {0x2, "ISO15765_NO_RESP"},
    {0x4, "ISO15765_7F78_IGNORE"},    {0x40, "ISO15765_FRAME_PAD"},
    {0x10, "ISO15765_PADDING_ERROR"}, {0x80, "ISO15765_ADDR_TYPE"},
    {0x100, "CAN_29BIT_ID"},          {0x200, "WAIT_P3_MIN_ONLY"},
    {0x400, "SW_CAN_HV_TX"},          {0x10000, "TP2_0_BROADCAST_MSG"},
    {0xF0000, "MSG_PRIORITY_VALUE"},  {0x80000, "FD_CAN_BRS"},
    {0x100000, "FD_CAN_FORMAT"},      {0x400000, "SCI_MODE"},
    {0x800000, "SCI_TX_VOLTAGE"},
};

// Some RxStatus names apply only when the ProtocolID has a bit of `protocol_mask` set
// (0: always).
struct RxRow {
  // A single RxStatus bit. Several rows share one bit (0x10000, 0x20000) and differ only in name
  // and protocol mask.
  uint32_t bit;
  const char* name;
  // Tested against the ProtocolID with a bitwise AND, not with equality: any common bit shows the
  // row. For CAN (5), each of the masks 0x800F, 0x8FFE and 0x800C shares a bit with 5, so all
  // three 0x10000 rows are shown.
  uint32_t protocol_mask;
};

// Row order fixes output order, so SW_CAN_NS_RX (0x40000) is listed before SW_CAN_HS_RX (0x20000).
// Rows that share a bit each add their own name when their mask passes.
constexpr RxRow kRxStatus[] = {
    {0x1, "TX_MSG_TYPE", 0},
    {0x2, "START_OF_MESSAGE", 0},
    {0x4, "RX_BREAK", 0},
    {0x8, "TX_OK", 0},
    {0x10, "ISO15765_PADDING_ERROR", 0},
    {0x80, "ISO15765_ADDR_TYPE", 0},
    {0x100, "CAN_29BIT_ID", 0},
    {0x200, "TX_FAILED", 0},
    {0x10000, "SW_CAN_HV_RX", 0x800F},
    {0x40000, "SW_CAN_NS_RX", 0x800F},
    {0x20000, "SW_CAN_HS_RX", 0x800F},
    {0x10000, "CONNECTION_ESTABLISHED", 0x8FFE},
    {0x20000, "CONNECTION_LOST", 0x8FFE},
    {0x20000, "J1939_ADDRESS_LOST", 0x800C},
    {0x10000, "J1939_ADDRESS_CLAIMED", 0x800C},
    {0x80000, "FD_CAN_BRS", 0},
    {0x100000, "FD_CAN_FORMAT", 0},
    {0x200000, "FD_CAN_ESI", 0},
};

// Bits above 23 are dropped before TxFlagsText and RxStatusText look at a word, so bit 24 of
// 0x1C00000 never adds a name.
constexpr uint32_t kLow24Bits = 0xFFFFFF;

// Puts "|" before every name but the first, so the result has no leading or trailing bar.
void Join(std::string* text, const char* name) {
  if (!text->empty()) text->push_back('|');
  text->append(name);
}

// Walks every row in order and joins the names of rows whose mask shares a bit with `flags`. One
// set bit can match several rows, while a multi-bit mask adds its name once. Example: kTxFlags
// with 0x90000 matches 0x10000, 0xF0000 and 0x80000 and gives
// "TP2_0_BROADCAST_MSG|MSG_PRIORITY_VALUE|FD_CAN_BRS"; 0 gives "".
template <size_t N>
std::string FlagText(const FlagRow (&table)[N], uint32_t flags) {
  std::string text;
  for (const FlagRow& row : table) {
    if (flags & row.mask) Join(&text, row.name);
  }
  return text;
}

}  // namespace

// A code without a row gives nullptr rather than a text, so a caller that prints the result has to
// handle null.
const char* StatusName(uint32_t code) { return Find(kStatusNames, code, nullptr); }
const char* ProtocolName(uint32_t protocol_id) {
  return Find(kProtocolNames, protocol_id, "unknown");
}
const char* IoctlName(uint32_t ioctl_id) { return Find(kIoctlNames, ioctl_id, "unknown"); }
// Unknown parameters give "", unlike the "unknown" that ProtocolName and IoctlName give.
const char* ParamName(uint32_t parameter) { return Find(kParamNames, parameter, ""); }

std::string ConnectFlagsText(uint32_t flags) { return FlagText(kConnectFlags, flags); }
// Connect flags are taken whole; TX flags only in their low 24 bits.
std::string TxFlagsText(uint32_t tx_flags) { return FlagText(kTxFlags, tx_flags & kLow24Bits); }

// Works like FlagText, but each row is also gated by its protocol mask, and a mask of 0 passes
// every protocol. Example: ProtocolID 0x10 with 0x30000 passes only the 0x8FFE rows and gives
// CONNECTION_ESTABLISHED|CONNECTION_LOST. ProtocolID 0 passes only the mask-0 rows.
std::string RxStatusText(uint32_t protocol_id, uint32_t rx_status) {
  rx_status &= kLow24Bits;
  std::string text;
  for (const RxRow& row : kRxStatus) {
    bool shown = row.protocol_mask == 0 || (protocol_id & row.protocol_mask) != 0;
    if ((rx_status & row.bit) && shown) Join(&text, row.name);
  }
  return text;
}

// Produces 2 x count characters, where count is the byte count cut to 16 bits. The bytes {0x01,
// 0xAB, 0x00} give "01AB00", and 0x10001 bytes give only the first byte's two digits.
std::string HexDump(std::span<const uint8_t> data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  size_t count = data.size() & 0xFFFF;
  // Sized up front and filled by index, so the loop never grows the string.
  std::string text(2 * count, '\0');
  for (size_t i = 0; i < count; ++i) {
    // High nibble first. Both the shift and the mask yield 0 to 15, which always index inside the
    // sixteen digits.
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0xF];
  }
  return text;
}

}  // namespace zk::driver
