// J2534 numbers the simulated adapter works with: protocols, flags, ioctls, parameters and
// status codes, as SAE J2534-1 04.04 numbers them.
#ifndef ZK_SIM_J2534_DEFS_H_
#define ZK_SIM_J2534_DEFS_H_

#include <cstdint>

namespace zk::sim::j2534 {

// Protocols.
inline constexpr uint32_t kJ1850Vpw = 1;
inline constexpr uint32_t kJ1850Pwm = 2;
inline constexpr uint32_t kIso9141 = 3;
inline constexpr uint32_t kIso14230 = 4;
inline constexpr uint32_t kCan = 5;
inline constexpr uint32_t kIso15765 = 6;

// Connect flags.
inline constexpr uint32_t kCan29BitId = 0x100;
inline constexpr uint32_t kIso9141NoChecksum = 0x200;
inline constexpr uint32_t kCanIdBoth = 0x800;
inline constexpr uint32_t kIso9141KLineOnly = 0x1000;

// Receive status.
inline constexpr uint32_t kTxMsgType = 0x1;
inline constexpr uint32_t kStartOfMessage = 0x2;
inline constexpr uint32_t kTxDone = 0x8;
inline constexpr uint32_t kRxCan29BitId = 0x100;

// Transmit flags.
inline constexpr uint32_t kIso15765FramePad = 0x40;
inline constexpr uint32_t kTxCan29BitId = 0x100;

// Filter types.
inline constexpr uint8_t kPassFilter = 1;
inline constexpr uint8_t kBlockFilter = 2;
inline constexpr uint8_t kFlowControlFilter = 3;

// Ioctls.
inline constexpr uint16_t kGetConfig = 1;
inline constexpr uint16_t kSetConfig = 2;
inline constexpr uint16_t kReadVbatt = 3;
inline constexpr uint16_t kFiveBaudInit = 4;
inline constexpr uint16_t kFastInit = 5;
inline constexpr uint16_t kClearTxBuffer = 7;
inline constexpr uint16_t kClearRxBuffer = 8;
inline constexpr uint16_t kClearPeriodicMsgs = 9;
inline constexpr uint16_t kClearMsgFilters = 10;
inline constexpr uint16_t kClearFunctMsgLookupTable = 11;
inline constexpr uint16_t kReadProgVoltage = 14;
inline constexpr uint16_t kRequestConnection = 0x800A;

// Configuration parameters.
inline constexpr uint32_t kDataRate = 1;
inline constexpr uint32_t kLoopback = 3;
inline constexpr uint32_t kNodeAddress = 4;
inline constexpr uint32_t kNetworkLine = 5;
inline constexpr uint32_t kP1Max = 7;
inline constexpr uint32_t kP3Min = 0x0A;
inline constexpr uint32_t kP4Min = 0x0C;
inline constexpr uint32_t kW1 = 0x0E;
inline constexpr uint32_t kW2 = 0x0F;
inline constexpr uint32_t kW3 = 0x10;
inline constexpr uint32_t kW4 = 0x11;
inline constexpr uint32_t kW5 = 0x12;
inline constexpr uint32_t kTidle = 0x13;
inline constexpr uint32_t kTinil = 0x14;
inline constexpr uint32_t kTwup = 0x15;
inline constexpr uint32_t kParity = 0x16;
inline constexpr uint32_t kBitSamplePoint = 0x17;
inline constexpr uint32_t kSyncJumpWidth = 0x18;
inline constexpr uint32_t kW0 = 0x19;
inline constexpr uint32_t kT1Max = 0x1A;
inline constexpr uint32_t kT2Max = 0x1B;
inline constexpr uint32_t kT4Max = 0x1C;
inline constexpr uint32_t kT5Max = 0x1D;
inline constexpr uint32_t kIso15765Bs = 0x1E;
inline constexpr uint32_t kIso15765Stmin = 0x1F;
inline constexpr uint32_t kDataBits = 0x20;
inline constexpr uint32_t kFiveBaudMod = 0x21;
inline constexpr uint32_t kBsTx = 0x22;
inline constexpr uint32_t kStminTx = 0x23;
inline constexpr uint32_t kT3Max = 0x24;
inline constexpr uint32_t kIso15765WftMax = 0x25;

// Special programming voltages.
inline constexpr uint16_t kVoltageOff = 0xFFFF;
inline constexpr uint16_t kShortToGround = 0xFFFE;

// Status codes.
inline constexpr uint16_t kNoError = 0;
inline constexpr uint16_t kErrNotSupported = 1;
inline constexpr uint16_t kErrInvalidChannelId = 2;
inline constexpr uint16_t kErrInvalidProtocolId = 3;
inline constexpr uint16_t kErrNullParameter = 4;
inline constexpr uint16_t kErrInvalidIoctlValue = 5;
inline constexpr uint16_t kErrInvalidFlags = 6;
inline constexpr uint16_t kErrFailed = 7;
inline constexpr uint16_t kErrTimeout = 9;
inline constexpr uint16_t kErrInvalidMsg = 10;
inline constexpr uint16_t kErrInvalidTimeInterval = 11;
inline constexpr uint16_t kErrExceededLimit = 12;
inline constexpr uint16_t kErrInvalidMsgId = 13;
inline constexpr uint16_t kErrInvalidIoctlId = 15;
inline constexpr uint16_t kErrBufferEmpty = 16;
inline constexpr uint16_t kErrBufferFull = 17;
inline constexpr uint16_t kErrPinInvalid = 19;
inline constexpr uint16_t kErrChannelInUse = 20;
inline constexpr uint16_t kErrMsgProtocolId = 21;
inline constexpr uint16_t kErrInvalidFilterId = 22;
inline constexpr uint16_t kErrNoFlowControl = 23;
inline constexpr uint16_t kErrNotUnique = 24;
inline constexpr uint16_t kErrInvalidBaudrate = 25;
inline constexpr uint16_t kErrInvalidLength = 0x505;  // the adapter's "invalid length data size"

}  // namespace zk::sim::j2534

#endif  // ZK_SIM_J2534_DEFS_H_
