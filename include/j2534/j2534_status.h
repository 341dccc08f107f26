/* The status codes of the pass-thru interface (SAE J2534-1 04.04 and the J2534-2 codes the driver
 * returns). Part of j2534.h; a header of its own so that the device link, which keeps its own
 * names for the other numbers, can take the codes from here. Usable from C and C++. */
#ifndef J2534_J2534_STATUS_H_
#define J2534_J2534_STATUS_H_

/* ---- Status codes ------------------------------------------------------------------------ */
#define STATUS_NOERROR 0x00u
#define ERR_NOT_SUPPORTED 0x01u
#define ERR_INVALID_CHANNEL_ID 0x02u
#define ERR_INVALID_PROTOCOL_ID 0x03u
#define ERR_NULL_PARAMETER 0x04u
#define ERR_INVALID_IOCTL_VALUE 0x05u
#define ERR_INVALID_FLAGS 0x06u
#define ERR_FAILED 0x07u
#define ERR_DEVICE_NOT_CONNECTED 0x08u
#define ERR_TIMEOUT 0x09u
#define ERR_INVALID_MSG 0x0Au
#define ERR_INVALID_TIME_INTERVAL 0x0Bu
#define ERR_EXCEEDED_LIMIT 0x0Cu
#define ERR_INVALID_MSG_ID 0x0Du
#define ERR_DEVICE_IN_USE 0x0Eu
#define ERR_INVALID_IOCTL_ID 0x0Fu
#define ERR_BUFFER_EMPTY 0x10u
#define ERR_BUFFER_FULL 0x11u
#define ERR_BUFFER_OVERFLOW 0x12u
#define ERR_PIN_INVALID 0x13u
#define ERR_CHANNEL_IN_USE 0x14u
#define ERR_MSG_PROTOCOL_ID 0x15u
#define ERR_INVALID_FILTER_ID 0x16u
#define ERR_NO_FLOW_CONTROL 0x17u
#define ERR_NOT_UNIQUE 0x18u
#define ERR_INVALID_BAUDRATE 0x19u
#define ERR_INVALID_DEVICE_ID 0x1Au
/* J2534-2 */
#define ERR_DEVICE_NOT_OPEN 0x1Bu
#define ERR_OPEN_FAILED 0x22u
#define ERR_ADDRESS_NOT_CLAIMED 0x10000u
#define ERR_NO_CONNECTION_ESTABLISHED 0x10001u
#define ERR_RESOURCE_IN_USE 0x10002u

#endif /* J2534_J2534_STATUS_H_ */
