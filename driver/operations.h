// The J2534 calls that work on an open device, once the export's handle check has passed
// (Driver runs the check, then one of these).
//
// Each call holds the device's lock for its whole run, so calls on one device never interleave,
// writes its trace entries and returns a J2534 status code:
//   0                        success; the outputs are written
//   the adapter's status     unchanged, as its reply carried it
//   ERR_TIMEOUT (9)          no complete reply within the call's exchange time-out
//   the system's error       the request could not be sent
//   ERR_FAILED (7)           the reply cannot be right: too short for what the call reads, or a
//                            read reply that does not fit the caller's room ("malformed reply")
//   a local refusal          ERR_NULL_PARAMETER (4), ERR_INVALID_MSG (10), ERR_NOT_SUPPORTED (1),
//                            ERR_INVALID_IOCTL_VALUE (5), ERR_EXCEEDED_LIMIT (12): nothing sent
// Outputs are written only on success, except the message counts of ReadMsgs and WriteMsgs
// (see there). Null output pointers are refused with ERR_NULL_PARAMETER before any traffic.
#ifndef ZK_DRIVER_OPERATIONS_H_
#define ZK_DRIVER_OPERATIONS_H_

#include <cstdint>

#include "driver/pt_device.h"
#include "driver/version.h"
#include "j2534/j2534.h"

namespace zk::driver::ops {

// What PassThruReadVersion reports about the library itself.
inline constexpr char kDllVersion[] = ZK_DRIVER_VERSION;
inline constexpr char kApiVersion[] = "04.04";

// 'A'. On success *channel_id = device_id << 16 | the adapter's channel number.
uint32_t Connect(PtDevice& device, uint32_t device_id, uint32_t protocol_id, uint32_t flags,
                 uint32_t baud_rate, uint32_t* channel_id);
// 'B' for the channel number `channel`.
uint32_t Disconnect(PtDevice& device, uint16_t channel);

// 'C': asks for *num_msgs messages (cut to 16 bits on the wire), waiting Timeout + 1000 ms.
// Delivers messages for status 0 and for ERR_TIMEOUT (what arrived in time); *num_msgs is then
// their number, never more than asked for, and 0 for every other status.
uint32_t ReadMsgs(PtDevice& device, uint32_t channel_id, PASSTHRU_MSG* msgs, uint32_t* num_msgs,
                  uint32_t timeout_ms);
// 'D': sends *num_msgs messages, as many requests as their records need (each at most 6000
// payload bytes), each waiting Timeout + the exchange time-out. Stops at the first request that
// fails or is not taken whole. *num_msgs becomes the number the adapter accepted in the requests
// that succeeded. A message with DataSize 0 or above 4128 refuses the call (ERR_INVALID_MSG)
// before anything is sent, *num_msgs unchanged.
uint32_t WriteMsgs(PtDevice& device, uint32_t channel_id, const PASSTHRU_MSG* msgs,
                   uint32_t* num_msgs, uint32_t timeout_ms);

// 'E' with a message of 1 to 12 data bytes.
uint32_t StartPeriodicMsg(PtDevice& device, uint32_t channel_id, const PASSTHRU_MSG* msg,
                          uint32_t* msg_id, uint32_t interval_ms);
// 'F'.
uint32_t StopPeriodicMsg(PtDevice& device, uint32_t channel_id, uint32_t msg_id);
// 'G': pass, block or flow-control filter; mask and pattern of at most 12 bytes, flow-control
// message of at most 5.
uint32_t StartMsgFilter(PtDevice& device, uint32_t channel_id, uint32_t filter_type,
                        const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                        const PASSTHRU_MSG* flow_control, uint32_t* filter_id);
// 'H'.
uint32_t StopMsgFilter(PtDevice& device, uint32_t channel_id, uint32_t filter_id);

// 'S': pin and voltage, each cut to 16 bits (VOLTAGE_OFF goes out as 0xFFFF).
uint32_t SetProgrammingVoltage(PtDevice& device, uint32_t pin, uint32_t voltage);
// 'I': fills the three caller's texts (80 characters each) on success only.
uint32_t ReadVersion(PtDevice& device, char* firmware, char* dll, char* api);

// 'J': the supported ioctls (ioctl_ops.cc); any other IoctlID is ERR_INVALID_IOCTL_VALUE.
uint32_t Ioctl(PtDevice& device, uint32_t channel_id, uint32_t ioctl_id, const void* input,
               void* output);

}  // namespace zk::driver::ops

#endif  // ZK_DRIVER_OPERATIONS_H_
