#include "tools/zkctl/driver_api.h"

#include <cstring>
#include <type_traits>

#include "devicelink/status.h"
#include "platform/settings.h"
#include "tools/zkctl/console.h"
#include "tools/zkctl/exit_code.h"

namespace zk::ctl {

namespace {

// Looks up every export; the name of the first one missing, or null.
const char* Resolve(const tools::DynamicLibrary& lib, DriverApi* api) {
  auto one = [&](const char* name, auto* fn) {
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(lib.Symbol(name));
    return *fn != nullptr;
  };
  if (!one("PassThruOpen", &api->Open)) return "PassThruOpen";
  if (!one("PassThruClose", &api->Close)) return "PassThruClose";
  if (!one("PassThruConnect", &api->Connect)) return "PassThruConnect";
  if (!one("PassThruDisconnect", &api->Disconnect)) return "PassThruDisconnect";
  if (!one("PassThruReadMsgs", &api->ReadMsgs)) return "PassThruReadMsgs";
  if (!one("PassThruWriteMsgs", &api->WriteMsgs)) return "PassThruWriteMsgs";
  if (!one("PassThruStartMsgFilter", &api->StartMsgFilter)) return "PassThruStartMsgFilter";
  if (!one("PassThruGetLastError", &api->GetLastError)) return "PassThruGetLastError";
  return nullptr;
}

int LibraryPath(const std::string& lib_option, const Output& out, std::string* path) {
  if (!lib_option.empty()) {
    *path = lib_option;
    return kExitOk;
  }
  std::unique_ptr<settings::Store> store;
  if (settings::Store::OpenForRead(&store) == 0 && store &&
      store->GetString(RegisteredLibraryValue(), path) && !path->empty()) {
    return kExitOk;
  }
  return out.Fail(kExitUsage, std::string("no J2534 driver library is registered (") +
                                  RegisteredLibraryValue() +
                                  " in the settings): give one with --lib PATH");
}

}  // namespace

int LoadDriver(const std::string& lib_option, const Output& out, LoadedDriver* driver) {
  if (int code = LibraryPath(lib_option, out, &driver->path); code != kExitOk) return code;
  std::string error;
  driver->library = tools::DynamicLibrary::Open(driver->path, &error);
  if (!driver->library) {
    return out.Fail(kExitBadInput, "cannot load the driver library " + driver->path + ": " + error +
                                       ": check the path, or give another with --lib PATH");
  }
  if (const char* missing = Resolve(*driver->library, &driver->api)) {
    return out.Fail(kExitBadInput, driver->path + " is not a J2534 driver library: it has no " +
                                       missing + "; give a J2534 library with --lib PATH");
  }
  return kExitOk;
}

int OpenDevice(const LoadedDriver& driver, const Output& out, uint32_t* device) {
  uint32_t st = driver.api.Open(nullptr, device);
  if (st == STATUS_NOERROR) return kExitOk;
  char text[80] = {};
  (void)driver.api.GetLastError(text);
  std::string detail = StatusText(st) + (text[0] ? std::string("; the library says: ") + text : "");
  int code = IsLinkFailure(st) ? kExitUnreachable : kExitAdapterFailed;
  return out.Fail(code, "PassThruOpen of " + driver.path + " failed (" + detail +
                            "): check the stored DeviceIp and that the adapter is powered");
}

int FailCall(const Output& out, const char* call, uint32_t status, const std::string& hint) {
  int code = IsLinkFailure(status) ? kExitUnreachable : kExitAdapterFailed;
  return out.Fail(
      code, std::string(call) + " failed (" + StatusText(status) + "): " +
                (code == kExitUnreachable ? "check that the adapter is powered and on the network"
                                          : hint));
}

bool IsLinkFailure(uint32_t status) {
  return status == ERR_DEVICE_NOT_CONNECTED || status == ERR_TIMEOUT ||
         (status >= 10000 && status < 12000);
}

std::string StatusText(uint32_t status) { return TErrorJ2534::SetError(status).D; }

PASSTHRU_MSG IdMsg(uint32_t protocol, uint32_t id) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof(m));
  m.ProtocolID = protocol;
  m.DataSize = 4;
  for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  return m;
}

}  // namespace zk::ctl
