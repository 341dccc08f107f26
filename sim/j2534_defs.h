// The J2534 numbers the simulated adapter works with, under the simulator's names: each is the
// API header's number (include/j2534/j2534.h, their one definition). Only the adapter's own
// status 0x505 is defined here. Statuses and ioctl ids travel as 16-bit wire fields.
#ifndef ZK_SIM_J2534_DEFS_H_
#define ZK_SIM_J2534_DEFS_H_

#include <cstdint>

#include "j2534/j2534.h"

namespace zk::sim::j2534 {

// Protocols.
inline constexpr uint32_t kJ1850Vpw = J1850VPW;
// Protocol ids are uint32_t, the type of SimMsg::protocol and Channel::protocol().
inline constexpr uint32_t kJ1850Pwm = J1850PWM;
inline constexpr uint32_t kIso9141 = ISO9141;
inline constexpr uint32_t kIso14230 = ISO14230;
inline constexpr uint32_t kCan = CAN;
inline constexpr uint32_t kIso15765 = ISO15765;

// Connect flags.
inline constexpr uint32_t kCan29BitId = CAN_29BIT_ID;
// Connect flags are bits, tested together in one 32-bit value.
inline constexpr uint32_t kIso9141NoChecksum = ISO9141_NO_CHECKSUM;
inline constexpr uint32_t kCanIdBoth = CAN_ID_BOTH;
inline constexpr uint32_t kIso9141KLineOnly = ISO9141_K_LINE_ONLY;

// Receive status.
inline constexpr uint32_t kTxMsgType = TX_MSG_TYPE;
inline constexpr uint32_t kStartOfMessage = START_OF_MESSAGE;
inline constexpr uint32_t kTxDone = TX_DONE;
// The 29-bit flag, the receive status and the transmit flag below all take CAN_29BIT_ID, so one
// bit means 29-bit IDs in connect flags, RxStatus and TxFlags alike.
inline constexpr uint32_t kRxCan29BitId = CAN_29BIT_ID;

// Transmit flags.
inline constexpr uint32_t kIso15765FramePad = ISO15765_FRAME_PAD;
// TxFlags and RxStatus share SimMsg::flags, so the same bit keeps its meaning whichever way a
// message goes.
inline constexpr uint32_t kTxCan29BitId = CAN_29BIT_ID;

// Filter types.
inline constexpr uint8_t kPassFilter = PASS_FILTER;
// Filter types are stored in 8 bits, the type of Filter::type.
inline constexpr uint8_t kBlockFilter = BLOCK_FILTER;
inline constexpr uint8_t kFlowControlFilter = FLOW_CONTROL_FILTER;

// Ioctls.
inline constexpr uint16_t kGetConfig = GET_CONFIG;
inline constexpr uint16_t kSetConfig = SET_CONFIG;
inline constexpr uint16_t kReadVbatt = READ_VBATT;
inline constexpr uint16_t kFiveBaudInit = FIVE_BAUD_INIT;
inline constexpr uint16_t kFastInit = FAST_INIT;
inline constexpr uint16_t kClearTxBuffer = CLEAR_TX_BUFFER;
inline constexpr uint16_t kClearRxBuffer = CLEAR_RX_BUFFER;
inline constexpr uint16_t kClearPeriodicMsgs = CLEAR_PERIODIC_MSGS;
inline constexpr uint16_t kClearMsgFilters = CLEAR_MSG_FILTERS;
inline constexpr uint16_t kClearFunctMsgLookupTable = CLEAR_FUNCT_MSG_LOOKUP_TABLE;
inline constexpr uint16_t kReadProgVoltage = READ_PROG_VOLTAGE;
inline constexpr uint16_t kRequestConnection = REQUEST_CONNECTION;

// Configuration parameters.
inline constexpr uint32_t kDataRate = DATA_RATE;
// Configuration parameters are uint32_t, the key type of Channel's config_ map.
inline constexpr uint32_t kLoopback = LOOPBACK;
inline constexpr uint32_t kNodeAddress = NODE_ADDRESS;
inline constexpr uint32_t kNetworkLine = NETWORK_LINE;
inline constexpr uint32_t kP1Max = P1_MAX;
inline constexpr uint32_t kP3Min = P3_MIN;
inline constexpr uint32_t kP4Min = P4_MIN;
inline constexpr uint32_t kW1 = W1;
inline constexpr uint32_t kW2 = W2;
inline constexpr uint32_t kW3 = W3;
inline constexpr uint32_t kW4 = W4;
inline constexpr uint32_t kW5 = W5;
inline constexpr uint32_t kTidle = TIDLE;
inline constexpr uint32_t kTinil = TINIL;
inline constexpr uint32_t kTwup = TWUP;
inline constexpr uint32_t kParity = PARITY;
inline constexpr uint32_t kBitSamplePoint = BIT_SAMPLE_POINT;
inline constexpr uint32_t kSyncJumpWidth = SYNC_JUMP_WIDTH;
inline constexpr uint32_t kW0 = W0;
inline constexpr uint32_t kT1Max = T1_MAX;
inline constexpr uint32_t kT2Max = T2_MAX;
inline constexpr uint32_t kT4Max = T4_MAX;
inline constexpr uint32_t kT5Max = T5_MAX;
inline constexpr uint32_t kIso15765Bs = ISO15765_BS;
inline constexpr uint32_t kIso15765Stmin = ISO15765_STMIN;
inline constexpr uint32_t kDataBits = DATA_BITS;
inline constexpr uint32_t kFiveBaudMod = FIVE_BAUD_MOD;
inline constexpr uint32_t kBsTx = BS_TX;
inline constexpr uint32_t kStminTx = STMIN_TX;
inline constexpr uint32_t kT3Max = T3_MAX;
inline constexpr uint32_t kIso15765WftMax = ISO15765_WFT_MAX;

// Special programming voltages.
inline constexpr uint16_t kVoltageOff =
    static_cast<uint16_t>(VOLTAGE_OFF);  // low 16 bits on the wire
// A 32-bit value from the API header matches these only after the same truncation to 16 bits.
inline constexpr uint16_t kShortToGround =
    static_cast<uint16_t>(SHORT_TO_GROUND);  // low 16 bits on the wire

// Status codes.
inline constexpr uint16_t kNoError = STATUS_NOERROR;
// Channel's methods return these statuses as uint16_t.
inline constexpr uint16_t kErrNotSupported = ERR_NOT_SUPPORTED;
inline constexpr uint16_t kErrInvalidChannelId = ERR_INVALID_CHANNEL_ID;
inline constexpr uint16_t kErrInvalidProtocolId = ERR_INVALID_PROTOCOL_ID;
inline constexpr uint16_t kErrNullParameter = ERR_NULL_PARAMETER;
inline constexpr uint16_t kErrInvalidIoctlValue = ERR_INVALID_IOCTL_VALUE;
inline constexpr uint16_t kErrInvalidFlags = ERR_INVALID_FLAGS;
inline constexpr uint16_t kErrFailed = ERR_FAILED;
inline constexpr uint16_t kErrTimeout = ERR_TIMEOUT;
inline constexpr uint16_t kErrInvalidMsg = ERR_INVALID_MSG;
inline constexpr uint16_t kErrInvalidTimeInterval = ERR_INVALID_TIME_INTERVAL;
inline constexpr uint16_t kErrExceededLimit = ERR_EXCEEDED_LIMIT;
inline constexpr uint16_t kErrInvalidMsgId = ERR_INVALID_MSG_ID;
inline constexpr uint16_t kErrInvalidIoctlId = ERR_INVALID_IOCTL_ID;
inline constexpr uint16_t kErrBufferEmpty = ERR_BUFFER_EMPTY;
inline constexpr uint16_t kErrBufferFull = ERR_BUFFER_FULL;
inline constexpr uint16_t kErrPinInvalid = ERR_PIN_INVALID;
inline constexpr uint16_t kErrChannelInUse = ERR_CHANNEL_IN_USE;
inline constexpr uint16_t kErrMsgProtocolId = ERR_MSG_PROTOCOL_ID;
inline constexpr uint16_t kErrInvalidFilterId = ERR_INVALID_FILTER_ID;
inline constexpr uint16_t kErrNoFlowControl = ERR_NO_FLOW_CONTROL;
inline constexpr uint16_t kErrNotUnique = ERR_NOT_UNIQUE;
inline constexpr uint16_t kErrInvalidBaudrate = ERR_INVALID_BAUDRATE;
inline constexpr uint16_t kErrInvalidLength = 0x505;  // the adapter's "invalid length data size"

}  // namespace zk::sim::j2534

#endif  // ZK_SIM_J2534_DEFS_H_
