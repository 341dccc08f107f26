// The J2534 driver library as zkctl's bus commands (monitor, serve) use it: loaded by path (the
// registered one unless --lib names another), its exports looked up by their plain names, the
// device opened, and failures turned into messages and exit codes.
//
// Used by the main thread of a command; the loaded exports may then be called from any thread
// under the driver's own rules.
#ifndef ZK_TOOLS_ZKCTL_DRIVER_API_H_
#define ZK_TOOLS_ZKCTL_DRIVER_API_H_

#include <cstdint>
#include <memory>
#include <string>

#include "j2534/j2534.h"
#include "tools/dynlib.h"
#include "tools/zkctl/output.h"

namespace zk::ctl {

// The exports the bus commands call.
struct DriverApi {
  decltype(&PassThruOpen) Open = nullptr;
  decltype(&PassThruClose) Close = nullptr;
  decltype(&PassThruConnect) Connect = nullptr;
  decltype(&PassThruDisconnect) Disconnect = nullptr;
  decltype(&PassThruReadMsgs) ReadMsgs = nullptr;
  decltype(&PassThruWriteMsgs) WriteMsgs = nullptr;
  decltype(&PassThruStartMsgFilter) StartMsgFilter = nullptr;
  decltype(&PassThruGetLastError) GetLastError = nullptr;
};

struct LoadedDriver {
  std::unique_ptr<tools::DynamicLibrary> library;  // keeps the exports loaded
  DriverApi api;
  std::string path;
};

// Loads `lib_option` (empty: the registered library) and looks up every export. On failure
// reports through `out` and returns the exit code (usage for no registered library, bad input
// for one that does not load or is not a J2534 driver); kExitOk otherwise.
int LoadDriver(const std::string& lib_option, const Output& out, LoadedDriver* driver);

// PassThruOpen of the driver's adapter. On failure reports through `out` with the library's own
// error text and returns the exit code.
int OpenDevice(const LoadedDriver& driver, const Output& out, uint32_t* device);

// Reports a failed export `call`: exit 3 when the driver lost or never reached its adapter,
// else exit 1 with `hint`.
int FailCall(const Output& out, const char* call, uint32_t status, const std::string& hint);

// Whether a status says the driver lost or never reached its adapter: not connected, an exchange
// time-out, or a socket error (which the driver reports as a Winsock number).
bool IsLinkFailure(uint32_t status);

// The status code's text for people.
std::string StatusText(uint32_t status);

// A filter message: the 4-byte big-endian CAN ID `id` of `protocol`.
PASSTHRU_MSG IdMsg(uint32_t protocol, uint32_t id);

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_DRIVER_API_H_
