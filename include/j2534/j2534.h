/* The SAE J2534-1 version 04.04 pass-thru interface as the Zentrik driver exports it, with the
 * J2534-2 numbers it names and the driver's three boot-loader extensions.
 *
 * Every J2534 integer is an unsigned 32-bit value on every platform (SAE J2534-5's mapping for
 * platforms other than 32-bit Windows, where it is the same size as `unsigned long`), so
 * PASSTHRU_MSG is 4152 bytes everywhere. The functions use the standard-call convention on
 * Windows and the platform's C convention elsewhere.
 *
 * Usable from C and C++. */
#ifndef J2534_J2534_H_
#define J2534_J2534_H_

#include <stdint.h>

#if defined(_WIN32)
#define J2534_CALL __stdcall
#else
#define J2534_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

#include "j2534/j2534_status.h"

/* ---- Protocol identifiers ---------------------------------------------------------------- */
#define J1850VPW 1u
#define J1850PWM 2u
#define ISO9141 3u
#define ISO14230 4u
#define CAN 5u
#define ISO15765 6u
#define SCI_A_ENGINE 7u
#define SCI_A_TRANS 8u
#define SCI_B_ENGINE 9u
#define SCI_B_TRANS 10u

#include "j2534/j2534_ioctl.h"

/* ---- Configuration parameters (GET_CONFIG / SET_CONFIG) ---------------------------------- */
#define DATA_RATE 0x01u
#define LOOPBACK 0x03u
#define NODE_ADDRESS 0x04u
#define NETWORK_LINE 0x05u
#define P1_MIN 0x06u
#define P1_MAX 0x07u
#define P2_MIN 0x08u
#define P2_MAX 0x09u
#define P3_MIN 0x0Au
#define P3_MAX 0x0Bu
#define P4_MIN 0x0Cu
#define P4_MAX 0x0Du
#define W1 0x0Eu
#define W2 0x0Fu
#define W3 0x10u
#define W4 0x11u
#define W5 0x12u
#define TIDLE 0x13u
#define TINIL 0x14u
#define TWUP 0x15u
#define PARITY 0x16u
#define BIT_SAMPLE_POINT 0x17u
#define SYNC_JUMP_WIDTH 0x18u
#define W0 0x19u
#define T1_MAX 0x1Au
#define T2_MAX 0x1Bu
#define T4_MAX 0x1Cu
#define T5_MAX 0x1Du
#define ISO15765_BS 0x1Eu
#define ISO15765_STMIN 0x1Fu
#define DATA_BITS 0x20u
#define FIVE_BAUD_MOD 0x21u
#define BS_TX 0x22u
#define STMIN_TX 0x23u
#define T3_MAX 0x24u
#define ISO15765_WFT_MAX 0x25u

/* ---- Connect flags ----------------------------------------------------------------------- */
#define CAN_29BIT_ID 0x00000100u
#define ISO9141_NO_CHECKSUM 0x00000200u
#define CAN_ID_BOTH 0x00000800u
#define ISO9141_K_LINE_ONLY 0x00001000u

/* ---- RxStatus bits ----------------------------------------------------------------------- */
#define TX_MSG_TYPE 0x00000001u
#define START_OF_MESSAGE 0x00000002u
#define RX_BREAK 0x00000004u
#define TX_DONE 0x00000008u
#define ISO15765_PADDING_ERROR 0x00000010u
#define ISO15765_ADDR_TYPE 0x00000080u
/* CAN_29BIT_ID 0x100 as above */

/* ---- TxFlags bits ------------------------------------------------------------------------ */
#define ISO15765_FRAME_PAD 0x00000040u
/* ISO15765_ADDR_TYPE 0x80 and CAN_29BIT_ID 0x100 as above */
#define WAIT_P3_MIN_ONLY 0x00000200u
#define SW_CAN_HV_TX 0x00000400u
#define SCI_MODE 0x00400000u
#define SCI_TX_VOLTAGE 0x00800000u

/* ---- Filter types ------------------------------------------------------------------------ */
#define PASS_FILTER 0x01u
#define BLOCK_FILTER 0x02u
#define FLOW_CONTROL_FILTER 0x03u

/* ---- Programming voltage ----------------------------------------------------------------- */
#define SHORT_TO_GROUND 0xFFFFFFFEu
#define VOLTAGE_OFF 0xFFFFFFFFu

/* ---- Records ----------------------------------------------------------------------------- */
#define PASSTHRU_MSG_DATA_SIZE 4128u

typedef struct {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  uint8_t Data[PASSTHRU_MSG_DATA_SIZE];
} PASSTHRU_MSG;

typedef struct {
  uint32_t Parameter;
  uint32_t Value;
} SCONFIG;

typedef struct {
  uint32_t NumOfParams;
  SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
  uint32_t NumOfBytes;
  uint8_t* BytePtr;
} SBYTE_ARRAY;

/* Progress callback of BootWriteFlash: percent written, 0 to 99. C calling convention. */
typedef void (*BootProgressFn)(int percent);

/* ---- Functions --------------------------------------------------------------------------- */
/* Each returns a J2534 status code. Text buffers are the caller's, 80 characters. */
uint32_t J2534_CALL PassThruOpen(const void* pName, uint32_t* pDeviceID);
uint32_t J2534_CALL PassThruClose(uint32_t DeviceID);
uint32_t J2534_CALL PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags,
                                    uint32_t BaudRate, uint32_t* pChannelID);
uint32_t J2534_CALL PassThruDisconnect(uint32_t ChannelID);
uint32_t J2534_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                     uint32_t Timeout);
uint32_t J2534_CALL PassThruWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                      uint32_t* pNumMsgs, uint32_t Timeout);
uint32_t J2534_CALL PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                             uint32_t* pMsgID, uint32_t TimeInterval);
uint32_t J2534_CALL PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
uint32_t J2534_CALL PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType,
                                           const PASSTHRU_MSG* pMaskMsg,
                                           const PASSTHRU_MSG* pPatternMsg,
                                           const PASSTHRU_MSG* pFlowControlMsg,
                                           uint32_t* pFilterID);
uint32_t J2534_CALL PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
uint32_t J2534_CALL PassThruSetProgrammingVoltage(uint32_t DeviceID, uint32_t PinNumber,
                                                  uint32_t Voltage);
uint32_t J2534_CALL PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion,
                                        char* pDllVersion, char* pApiVersion);
uint32_t J2534_CALL PassThruGetLastError(char* pErrorDescription);
uint32_t J2534_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID, const void* pInput,
                                  void* pOutput);

/* Boot-loader extensions of the Zentrik driver. */
uint32_t J2534_CALL StartBoot(uint32_t DeviceID);
uint32_t J2534_CALL BootAbout(uint32_t DeviceID, uint32_t BootDeviceType, uint32_t* pFirst,
                              uint32_t* pSecond);
uint32_t J2534_CALL BootWriteFlash(uint32_t DeviceID, uint32_t BootDeviceType,
                                   const uint8_t* pImage, BootProgressFn Progress);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(PASSTHRU_MSG) == 4152, "PASSTHRU_MSG is 4152 bytes");
#endif

#endif /* J2534_J2534_H_ */
