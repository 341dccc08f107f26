/* The ioctl identifiers of the pass-thru interface (SAE J2534-1 04.04 and J2534-2). Part of
 * j2534.h; a header of its own so that the device link can take its ioctl ids from here. Usable
 * from C and C++. */
#ifndef J2534_J2534_IOCTL_H_
#define J2534_J2534_IOCTL_H_

/* ---- Ioctl identifiers ------------------------------------------------------------------- */
#define GET_CONFIG 0x01u
#define SET_CONFIG 0x02u
#define READ_VBATT 0x03u
#define FIVE_BAUD_INIT 0x04u
#define FAST_INIT 0x05u
#define CLEAR_TX_BUFFER 0x07u
#define CLEAR_RX_BUFFER 0x08u
#define CLEAR_PERIODIC_MSGS 0x09u
#define CLEAR_MSG_FILTERS 0x0Au
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE 0x0Bu
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0Cu
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0Du
#define READ_PROG_VOLTAGE 0x0Eu
/* J2534-2 */
#define REQUEST_CONNECTION 0x800Au

#endif /* J2534_J2534_IOCTL_H_ */
