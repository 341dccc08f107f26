#include "tools/zkctl/adapter.h"

#include <cstdio>
#include <stop_token>

#include "platform/settings.h"
#include "tools/zkctl/exit_code.h"
#include "updater/firmware.h"

namespace zk::ctl {

namespace {

// A decimal number of at most `max_digits` digits, no larger than `max`.
bool ParseDecimal(const std::string& text, size_t max_digits, unsigned max, unsigned* out) {
  if (text.empty() || text.size() > max_digits) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *out = v;
  return v <= max;
}

std::string HintAddress() {
  return "check the address (--host, or the stored DeviceIp) and that the adapter is powered "
         "and on this network";
}

}  // namespace

std::optional<std::string> StoredDeviceIp() {
  std::unique_ptr<settings::Store> store;
  if (settings::Store::OpenForRead(&store) != 0 || !store) return std::nullopt;
  std::string ip;
  if (!store->GetString("DeviceIp", &ip) || ip.empty()) return std::nullopt;
  return ip;
}

bool IsHostAddress(const std::string& host) {
  size_t colon = host.find(':');
  std::string ip = host.substr(0, colon);
  unsigned v = 0;
  if (colon != std::string::npos &&
      (!ParseDecimal(host.substr(colon + 1), 5, 65535, &v) || v == 0)) {
    return false;
  }
  size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    size_t dot = ip.find('.', start);
    if ((field < 3) == (dot == std::string::npos)) return false;
    if (!ParseDecimal(ip.substr(start, dot - start), 3, 255, &v)) return false;
    start = dot + 1;
  }
  return true;
}

std::string DialTarget(const std::string& host) {
  if (host.find(':') != std::string::npos) return host;
  return host + ":" + std::to_string(link::kDefaultPort);
}

int ExitCodeFor(const TErrorJ2534& status) {
  if (status.C == ERR_DEVICE_NOT_CONNECTED || status.C == ERR_TIMEOUT) {
    return kExitUnreachable;
  }
  return kExitAdapterFailed;
}

std::optional<std::string> SerialText(uint32_t hw_type, uint32_t serial) {
  std::string text = updater::SerialText(static_cast<uint16_t>(hw_type & 0xFFFF), serial);
  if (text.empty()) return std::nullopt;
  return text;
}

TErrorJ2534 OpenAdapter(link::TTcpCom& com, const std::string& host) {
  com.HostSet(host);
  return com.OpenCom(std::stop_token());
}

int FailOpen(const Output& out, const std::string& host, const TErrorJ2534& st) {
  std::string target = DialTarget(host);
  if (st.C == ERR_DEVICE_NOT_CONNECTED && st.D == "OpenCom: Dial") {
    return out.Fail(kExitUnreachable, "adapter " + target + " did not answer within " +
                                          std::to_string(link::kDialTimeoutMs / 1000) +
                                          " s: " + HintAddress());
  }
  if (ExitCodeFor(st) == kExitUnreachable) {
    return out.Fail(kExitUnreachable,
                    "adapter " + target +
                        " accepted the connection but did not answer the "
                        "handshake (" +
                        st.D +
                        "): another program may be connected to it, or it may "
                        "be in its boot loader; close other programs or power-cycle the adapter");
  }
  return FailOperation(out, target, "the handshake", st);
}

int FailOperation(const Output& out, const std::string& host, const char* operation,
                  const TErrorJ2534& status) {
  int code = ExitCodeFor(status);
  std::string what = "adapter " + DialTarget(host);
  if (code == kExitUnreachable) {
    return out.Fail(code, what + " stopped answering during " + operation + " (" + status.D +
                              "): check that it is powered and that the network is up");
  }
  return out.Fail(code, what + " refused " + operation + ":" + status.Error() +
                            ": try again; if it persists, power-cycle the adapter");
}

}  // namespace zk::ctl
