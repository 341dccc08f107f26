/*
 * Maps J2534 status codes to display texts and builds TErrorJ2534 values from them. JErrToString
 * scans a fixed table by code. A flag in each row decides whether the caller's description is
 * appended. Codes missing from the table get a fallback text that always appends it. SetError and
 * Error put the bracketed decimal code before that text, while SetErrorDescr keeps the caller's
 * text as given. Both factories turn code 0 into the success value.
 */
#include "devicelink/status.h"

#include <ostream>
#include <utility>

namespace zk {
namespace {

// One table row: a status code, its fixed text, and whether JErrToString appends the caller's
// description.
struct CodeText {
  ErrJ2534 code;
  std::string_view text;
  bool with_description;  // the caller's description follows the text
};

// One row per known code. These texts reach the user in error dialogs and log files;
// keep them exactly as they are, odd spellings ("Execec", "Concurent") included.
constexpr CodeText kCodeTexts[] = {
    {0x00, "", false},
    {0x01, "J2534: Not supported", false},
    {0x02, "J2534: Invalid ChannelID", false},
    {0x03, "J2534: Invalid ProtocolID", false},
    {0x04, "J2534: NULL parameter", false},
    {0x05, "J2534: Invalid IOCTL Value", false},
    {0x06, "J2534: Invalid Flags", false},
    {0x07, "J2534: Failed: ", true},
    {0x08, "J2534: Device not connected", false},
    {0x09, "J2534: Timeout", false},
    {0x0A, "J2534: Invalid Message", false},
    {0x0B, "J2534: Invalid time interval", false},
    {0x0C, "J2534: Execec limit", false},
    {0x0D, "J2534: Invalid MsgID", false},
    {0x0E, "J2534: Device in use", false},
    {0x0F, "J2534: Invalid IoctlID", false},
    {0x10, "J2534: Buffer empty", false},
    {0x11, "J2534: Buffer full", false},
    {0x12, "J2534: Buffer overflow", false},
    {0x13, "J2534: Invalid pinID", false},
    {0x14, "J2534: Channel in use", false},
    {0x15, "J2534: Message ProtocolID", false},
    {0x16, "J2534: Invalid FilterID", false},
    {0x17, "J2534: No flow control", false},
    {0x18, "J2534: Not unique", false},
    {0x19, "J2534: Invalid baudrate", false},
    {0x1A, "J2534: Invalid DeviceID", false},
    {0x1B, "J2534: Device not open", false},
    {0x1C, "J2534: Null required", false},
    {0x1D, "J2534: Filter type not supported", false},
    {0x1E, "J2534: Invalid ID Ioctl param ID", false},
    {0x1F, "J2534: VOLTAGE in use", false},
    {0x20, "J2534: PIN in use", false},
    {0x21, "J2534: INIT failed", false},
    {0x22, "J2534: OPEN failed", false},
    {0x23, "J2534: Buffer too small", false},
    {0x24, "J2534: Log chan not allowed", false},
    {0x25, "J2534: Select type not supported", false},
    {0x26, "J2534: Concurent API call", false},
    {0x500, "J2534: Invalid of inversion address by Five baud initialization", false},
    {0x501, "J2534: Five baud prot ID", false},
    {0x502, "J2534: Invalid parameter of Security Access", false},
    {0x503, "J2534: Invalid length seed of Security Access", false},
    {0x504, "J2534: Internal error", false},
    {0x505, "J2534: Invalid length data size", false},
    {0x506, "J2534: Invalid Packet", false},
    {0x507, "J2534: Invalid checksum", false},
    {0x508, "J2534: Invalid number of message", false},
    {0x50C, "J2534: Open communication error: ", true},
    {0x50D, "J2534: JSON format error: ", true},
    {0x50E, "J2534: REST format error: ", true},
    {0x50F, "J2534: Communication error: ", true},
    {0x510, "J2534: Sid error", false},
    {0x10000, "J2534: Address not claimed", false},
    {0x10001, "J2534: No connection established", false},
    {0x10002, "J2534: Resource in use", false},
};

// Used for every code not in kCodeTexts. The description is always appended to it without a
// separator.
constexpr std::string_view kUnknownCodeText = "J2534: Error not defined";

}  // namespace

// A linear scan in which the first matching row wins, so a second row with the same code would
// never be reached.
std::string JErrToString(ErrJ2534 code, std::string_view description) {
  for (const CodeText& row : kCodeTexts) {
    if (row.code != code) continue;
    std::string text(row.text);
    // E.g. code 7 with "broken pipe" gives "J2534: Failed: broken pipe", while code 9 drops its
    // description.
    if (row.with_description) text += description;
    return text;
  }
  // Reached by gap codes such as 0x509 or 39: "J2534: Error not defined" followed directly by the
  // description.
  std::string text(kUnknownCodeText);
  text += description;
  return text;
}

TErrorJ2534 TErrorJ2534::SetError(ErrJ2534 code) {
  if (code == STATUS_NOERROR) return Success();
  // The description passed is empty, so rows that carry one end at their trailing ": ", e.g. "[7]
  // J2534: Failed: ". std::to_string prints the code in decimal, so 0x50F appears as "[1295]".
  return {code, "[" + std::to_string(code) + "] " + JErrToString(code, {})};
}

TErrorJ2534 TErrorJ2534::SetErrorDescr(ErrJ2534 code, std::string text) {
  // Returning Success() drops the text, so a value with code 0 always has an empty D.
  if (code == STATUS_NOERROR) return Success();
  return {code, std::move(text)};
}

// D is passed as the description. A value built by SetError(7) therefore repeats its own text
// after "Failed: ". The success value gives " [0] ".
std::string TErrorJ2534::Error(ErrJ2534 code) const {
  // " [%d] %s"; the code is printed unsigned, as every code is.
  return " [" + std::to_string(code) + "] " + JErrToString(code, D);
}

// E.g. {C=9, D="[9] J2534: Timeout"}. D is printed as is, so quotes inside it are not escaped.
void PrintTo(const TErrorJ2534& e, std::ostream* os) {
  *os << "{C=" << e.C << ", D=\"" << e.D << "\"}";
}

}  // namespace zk
