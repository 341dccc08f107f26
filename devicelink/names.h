// Readable names of J2534 numbers for log records and messages: protocol identifiers, the
// connect, receive-status and transmit flag words, ioctl identifiers, configuration parameter
// identifiers and the adapter's command letters.
//
// The names are output exactly as the tables in names.cc hold them, including a few unusual
// spellings that are kept on purpose; see the notes there.
//
// The driver's trace has name tables of its own (driver/names.h) and they stay apart: the two
// programs write different texts for the same numbers (for example "TP20_TBRINT" here,
// "TP2_0_T_BR_INT" in the trace), and each text is exact in its own output.
#ifndef ZK_DEVICELINK_NAMES_H_
#define ZK_DEVICELINK_NAMES_H_

#include <array>
#include <cstdint>
#include <string>

namespace zk {

// A J2534 protocol identifier (SAE J2534-1 04.04 and J2534-2 values).
struct TProtID {
  uint32_t v = 0;

  // The protocol's name, e.g. "ISO15765"; an identifier without a name yields "0x%04X"
  // ("0x1234", "0x000B", "0x12345"). With `prefix`, "j2534.CProt" is put in front of either.
  std::string ToString(bool prefix) const;
  // The low 16 bits, little-endian.
  std::array<uint8_t, 2> ToBytes() const;

  friend bool operator==(TProtID, TProtID) = default;
};

// The flag words below name their set bits in a fixed order, joined by "|". Bits without a
// name are ignored; a word without any named bit yields the empty text.

// Connect flags of PassThruConnect.
struct TConFlags {
  uint32_t v = 0;

  std::string String() const;
  // The low 16 bits, little-endian.
  std::array<uint8_t, 2> ToBytes() const;

  friend bool operator==(TConFlags, TConFlags) = default;
};

// Receive status of a received message. Bits 0x10000 and 0x20000 each carry two names (single
// wire CAN and TP 2.0), and both are output.
struct TRxFlags {
  uint32_t v = 0;

  std::string String() const;

  friend bool operator==(TRxFlags, TRxFlags) = default;
};

// Transmit flags of a message to send.
struct TTxFlags {
  uint32_t v = 0;

  std::string String() const;

  friend bool operator==(TTxFlags, TTxFlags) = default;
};

// The ioctl's name, e.g. "GetConfig"; otherwise "-Error ioctl:" + the identifier in decimal.
std::string IoctlToString(uint32_t ioctl_id);

// The configuration parameter's name, e.g. "DATA_RATE"; otherwise "ParUnknow".
std::string ParToString(uint32_t parameter_id);

// The name of a command letter or boot-loader operation code (0xE0..0xE4), e.g. "JConnect";
// otherwise "-Error cmd:" + the byte's value in decimal.
std::string CmdToString(uint8_t command);

}  // namespace zk

#endif  // ZK_DEVICELINK_NAMES_H_
