// Status values of the device link and boot operations: the J2534 status codes (SAE J2534-1
// 04.04, the codes SAE J2534 05.00 adds, J2534-2) plus the adapter's own block 0x500..0x510,
// and `TErrorJ2534`, the code-and-text value every operation returns.
//
// The codes of the pass-thru API (SAE J2534-1 04.04 and the J2534-2 codes) are the API header's
// own macros (j2534/j2534_status.h, a part of j2534/j2534.h), defined there only. The codes the
// API header does not name (05.00, the adapter's block) live in zk::status.
#ifndef ZK_DEVICELINK_STATUS_H_
#define ZK_DEVICELINK_STATUS_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "j2534/j2534_status.h"

namespace zk {

// A J2534 status code. 0 is success.
using ErrJ2534 = uint32_t;

namespace status {

// Added by SAE J2534 05.00 (the API header has ERR_DEVICE_NOT_OPEN and ERR_OPEN_FAILED).
inline constexpr ErrJ2534 ERR_NULL_REQUIRED = 0x1C;
inline constexpr ErrJ2534 ERR_FILTER_TYPE_NOT_SUPPORTED = 0x1D;
inline constexpr ErrJ2534 ERR_IOCTL_PARAM_ID_NOT_SUPPORTED = 0x1E;
inline constexpr ErrJ2534 ERR_VOLTAGE_IN_USE = 0x1F;
inline constexpr ErrJ2534 ERR_PIN_IN_USE = 0x20;
inline constexpr ErrJ2534 ERR_INIT_FAILED = 0x21;
inline constexpr ErrJ2534 ERR_BUFFER_TOO_SMALL = 0x23;
inline constexpr ErrJ2534 ERR_LOG_CHAN_NOT_ALLOWED = 0x24;
inline constexpr ErrJ2534 ERR_SELECT_TYPE_NOT_SUPPORTED = 0x25;
inline constexpr ErrJ2534 ERR_CONCURRENT_API_CALL = 0x26;

// The adapter's own codes. Those marked "description" carry the caller's text in their display
// form.
inline constexpr ErrJ2534 ERR_ZK_FIVE_BAUD_INVERSION = 0x500;  // bad inverted address byte
inline constexpr ErrJ2534 ERR_ZK_FIVE_BAUD_PROT_ID = 0x501;
inline constexpr ErrJ2534 ERR_ZK_SEC_ACC_PARAM = 0x502;
inline constexpr ErrJ2534 ERR_ZK_SEC_ACC_SEED_LENGTH = 0x503;
inline constexpr ErrJ2534 ERR_ZK_INTERNAL = 0x504;  // also: boot loader link failures
inline constexpr ErrJ2534 ERR_ZK_DATA_LENGTH = 0x505;
inline constexpr ErrJ2534 ERR_ZK_INVALID_PACKET = 0x506;
inline constexpr ErrJ2534 ERR_ZK_CHECKSUM = 0x507;
inline constexpr ErrJ2534 ERR_ZK_MSG_COUNT = 0x508;
inline constexpr ErrJ2534 ERR_ZK_OPEN_COMM = 0x50C;      // description
inline constexpr ErrJ2534 ERR_ZK_JSON_FORMAT = 0x50D;    // description
inline constexpr ErrJ2534 ERR_ZK_REST_FORMAT = 0x50E;    // description
inline constexpr ErrJ2534 ERR_ZK_COMMUNICATION = 0x50F;  // description
inline constexpr ErrJ2534 ERR_ZK_SID = 0x510;

}  // namespace status

// The text of `code`. For the codes that carry a description (7, 0x50C..0x50F) and for unknown
// codes `description` is appended unchanged, without a separator; for every other code it is
// ignored. Code 0 yields the empty text.
std::string JErrToString(ErrJ2534 code, std::string_view description);

// The status value of every device-link and boot operation: a code `C` and a text `D`.
// Success is code 0 with an empty text. Values compare by code only; the text is for people.
//
// The type is must-use: discarding a returned status is a compile-time warning. Cast to void
// where ignoring it is deliberate (e.g. a close on a way out that already failed).
struct [[nodiscard]] TErrorJ2534 {
  ErrJ2534 C = STATUS_NOERROR;
  std::string D;

  // The success value.
  static TErrorJ2534 Success() { return {}; }

  // Code 0: the success value. Otherwise `code` with the text "[<code>] " + JErrToString(code),
  // e.g. "[9] J2534: Timeout".
  static TErrorJ2534 SetError(ErrJ2534 code);

  // Code 0: the success value (the text is dropped). Otherwise `code` with exactly `text`.
  static TErrorJ2534 SetErrorDescr(ErrJ2534 code, std::string text);

  bool ok() const { return C == STATUS_NOERROR; }

  // The display form shown to people: " [<code>] " + JErrToString(code, D), with a leading
  // blank. Callers pass the value's own code; Error() does that for them.
  std::string Error(ErrJ2534 code) const;
  std::string Error() const { return Error(C); }

  friend bool operator==(const TErrorJ2534& a, const TErrorJ2534& b) { return a.C == b.C; }
};

// Prints code and text; lets test frameworks show a status on a failed assertion.
void PrintTo(const TErrorJ2534& e, std::ostream* os);

}  // namespace zk

#endif  // ZK_DEVICELINK_STATUS_H_
