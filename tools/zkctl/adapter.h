// zkctl's way to an adapter: its address (from --host or the stored DeviceIp), a device client
// opened on it, and failures turned into exit codes and messages that say what to try.
#ifndef ZK_TOOLS_ZKCTL_ADAPTER_H_
#define ZK_TOOLS_ZKCTL_ADAPTER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "devicelink/status.h"
#include "devicelink/tcp_com.h"
#include "tools/zkctl/output.h"

namespace zk::ctl {

// The address an adapter has when nothing else was set.
inline constexpr const char kFactoryDeviceIp[] = "192.168.1.3";

// The DeviceIp of the settings store, or none when the store or the value is missing.
std::optional<std::string> StoredDeviceIp();

// Whether `host` is "a.b.c.d" or "a.b.c.d:port" with decimal fields (0..255) and port (1..65535).
bool IsHostAddress(const std::string& host);

// `host` with the adapter's port added when it has none, as the device client dials it.
std::string DialTarget(const std::string& host);

// The exit code for a failed device-client status: 3 when the adapter did not answer or the
// connection broke (8, 9), otherwise 1 (the adapter answered with a failure).
int ExitCodeFor(const TErrorJ2534& status);

// The serial-number text the updater forms: "S<n>" for hardware type 0xFF04, "ZK<n>" for 0xFF01,
// none for any other type.
std::optional<std::string> SerialText(uint32_t hw_type, uint32_t serial);

// Opens `com` on `host` and shakes hands; the status of OpenCom. The caller closes `com`
// afterwards, also after a failure.
TErrorJ2534 OpenAdapter(link::TTcpCom& com, const std::string& host);

// Reports a failed `OpenAdapter` through `out`: what failed and what to try. Returns the exit
// code.
int FailOpen(const Output& out, const std::string& host, const TErrorJ2534& status);

// Reports that `operation` failed on the adapter at `host`; returns the exit code.
int FailOperation(const Output& out, const std::string& host, const char* operation,
                  const TErrorJ2534& status);

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_ADAPTER_H_
