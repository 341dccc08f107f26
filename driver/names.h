// Texts that the trace uses for J2534 numbers: status names, protocol, ioctl and configuration
// parameter names, flag texts, and the hexadecimal dump of message data.
//
// These tables are not the device link's (devicelink/names.h): the trace writes other texts for
// some of the same numbers (for example "TP2_0_T_BR_INT" where the updater's log records say
// "TP20_TBRINT"), and each output keeps its own exactly.
//
// All functions are pure and thread-safe. Each table has one row per entry, in the order in
// which flag texts list their names.
#ifndef ZK_DRIVER_NAMES_H_
#define ZK_DRIVER_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zk::driver {

// Name of a status code as the trace shows it ("ERR_TIME_OUT" for 9), or null for a code
// without a name (7, 18, 34 and every code outside the table).
const char* StatusName(uint32_t code);

// Name of a ProtocolID; "unknown" for any other value.
const char* ProtocolName(uint32_t protocol_id);
// Name of an IoctlID; "unknown" for any other value.
const char* IoctlName(uint32_t ioctl_id);
// Name of a configuration parameter; "" for any other value.
const char* ParamName(uint32_t parameter);

// Names of the set bits of a flag word in table order, joined by "|"; "" when none is set.
std::string ConnectFlagsText(uint32_t flags);
std::string TxFlagsText(uint32_t tx_flags);
std::string RxStatusText(uint32_t protocol_id, uint32_t rx_status);

// Two upper-case hexadecimal digits per byte, high nibble first, no separators. The count is
// taken as 16 bits, as the trace has always done: only the first (size & 0xFFFF) bytes appear.
std::string HexDump(std::span<const uint8_t> data);

}  // namespace zk::driver

#endif  // ZK_DRIVER_NAMES_H_
