// zkobd: a small J2534 application. It loads a pass-thru driver library, as diagnostic programs
// do: the one registered for the device "Zentrik" (found as applications find it), or one given
// by path. Then it runs an OBD-II session on ISO 15765: open, read the versions, connect at
// 500 kbit/s, set a flow-control filter for the engine ECU, read the VIN, engine speed and
// vehicle speed, read the battery voltage, disconnect and close.
//   usage: zkobd [LIBRARY]
// The driver finds the adapter through its own settings.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "j2534/j2534.h"
#include "tools/cli11.h"
#include "tools/dynlib.h"
#include "tools/registered_driver.h"

namespace {

// The driver's exports this client uses, resolved by their plain names.
struct Api {
  decltype(&PassThruOpen) Open;
  decltype(&PassThruClose) Close;
  decltype(&PassThruConnect) Connect;
  decltype(&PassThruDisconnect) Disconnect;
  decltype(&PassThruReadMsgs) ReadMsgs;
  decltype(&PassThruWriteMsgs) WriteMsgs;
  decltype(&PassThruStartMsgFilter) StartMsgFilter;
  decltype(&PassThruReadVersion) ReadVersion;
  decltype(&PassThruGetLastError) GetLastError;
  decltype(&PassThruIoctl) Ioctl;
};

template <typename F>
bool Resolve(const zk::tools::DynamicLibrary& lib, const char* name, F* out) {
  *out = reinterpret_cast<F>(lib.Symbol(name));
  if (*out == nullptr) std::fprintf(stderr, "zkobd: the library has no %s\n", name);
  return *out != nullptr;
}

bool ResolveAll(const zk::tools::DynamicLibrary& lib, Api* api) {
  return Resolve(lib, "PassThruOpen", &api->Open) && Resolve(lib, "PassThruClose", &api->Close) &&
         Resolve(lib, "PassThruConnect", &api->Connect) &&
         Resolve(lib, "PassThruDisconnect", &api->Disconnect) &&
         Resolve(lib, "PassThruReadMsgs", &api->ReadMsgs) &&
         Resolve(lib, "PassThruWriteMsgs", &api->WriteMsgs) &&
         Resolve(lib, "PassThruStartMsgFilter", &api->StartMsgFilter) &&
         Resolve(lib, "PassThruReadVersion", &api->ReadVersion) &&
         Resolve(lib, "PassThruGetLastError", &api->GetLastError) &&
         Resolve(lib, "PassThruIoctl", &api->Ioctl);
}

constexpr uint32_t kRequestId = 0x7E0;
constexpr uint32_t kResponseId = 0x7E8;

PASSTHRU_MSG IsoMsg(uint32_t can_id, const std::vector<uint8_t>& payload, uint32_t tx_flags) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof(m));
  m.ProtocolID = ISO15765;
  m.TxFlags = tx_flags;
  m.Data[0] = static_cast<uint8_t>(can_id >> 24);
  m.Data[1] = static_cast<uint8_t>(can_id >> 16);
  m.Data[2] = static_cast<uint8_t>(can_id >> 8);
  m.Data[3] = static_cast<uint8_t>(can_id);
  if (!payload.empty()) std::memcpy(m.Data + 4, payload.data(), payload.size());
  m.DataSize = static_cast<uint32_t>(4 + payload.size());
  return m;
}

class Session {
 public:
  explicit Session(const Api& api) : api_(api) {}

  bool Check(uint32_t status, const char* what) {
    if (status == STATUS_NOERROR) return true;
    std::printf("%s failed: status %u\n", what, status);
    return false;
  }

  // Sends an OBD request to the engine ECU and returns its answer (without the CAN ID).
  bool Ask(uint32_t channel, const std::vector<uint8_t>& request, std::vector<uint8_t>* answer) {
    PASSTHRU_MSG msg = IsoMsg(kRequestId, request, ISO15765_FRAME_PAD);
    uint32_t n = 1;
    if (!Check(api_.WriteMsgs(channel, &msg, &n, 1000), "PassThruWriteMsgs")) return false;
    // Indications (transmit done, start of a segmented message) come before the answer.
    for (int reads = 0; reads < 10; ++reads) {
      PASSTHRU_MSG rx;
      n = 1;
      uint32_t st = api_.ReadMsgs(channel, &rx, &n, 1000);
      if (st != STATUS_NOERROR && st != ERR_TIMEOUT && st != ERR_BUFFER_EMPTY) {
        return Check(st, "PassThruReadMsgs");
      }
      if (n == 0) break;
      if (rx.RxStatus & (TX_DONE | START_OF_MESSAGE | TX_MSG_TYPE) || rx.DataSize < 5) continue;
      answer->assign(rx.Data + 4, rx.Data + rx.DataSize);
      return true;
    }
    std::printf("no answer to service %02X\n", request[0]);
    return false;
  }

  bool Run() {
    uint32_t device = 0;
    if (!Check(api_.Open(nullptr, &device), "PassThruOpen")) {
      char text[80] = {};
      api_.GetLastError(text);
      std::printf("  last error: %s\n", text);
      return false;
    }
    std::printf("opened device %u\n", device);
    bool ok = RunOnDevice(device);
    ok &= Check(api_.Close(device), "PassThruClose");
    std::printf("closed\n");
    return ok;
  }

 private:
  bool RunOnDevice(uint32_t device) {
    char fw[80] = {}, dll[80] = {}, api[80] = {};
    if (!Check(api_.ReadVersion(device, fw, dll, api), "PassThruReadVersion")) return false;
    std::printf("firmware %s, library %s, API %s\n", fw, dll, api);

    uint32_t channel = 0;
    if (!Check(api_.Connect(device, ISO15765, 0, 500000, &channel), "PassThruConnect")) {
      return false;
    }
    std::printf("connected ISO15765 at 500 kbit/s, channel 0x%X\n", channel);
    bool ok = RunOnChannel(channel);
    ok &= Check(api_.Disconnect(channel), "PassThruDisconnect");
    std::printf("disconnected\n");
    return ok;
  }

  bool RunOnChannel(uint32_t channel) {
    PASSTHRU_MSG mask = IsoMsg(0xFFFFFFFF, {}, ISO15765_FRAME_PAD);
    PASSTHRU_MSG pattern = IsoMsg(kResponseId, {}, ISO15765_FRAME_PAD);
    PASSTHRU_MSG flow = IsoMsg(kRequestId, {}, ISO15765_FRAME_PAD);
    uint32_t filter = 0;
    if (!Check(api_.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
               "PassThruStartMsgFilter")) {
      return false;
    }
    std::vector<uint8_t> a;
    if (!Ask(channel, {0x09, 0x02}, &a)) return false;
    if (a.size() >= 3 && a[0] == 0x49) {
      std::printf("VIN: %.*s\n", static_cast<int>(a.size() - 3), reinterpret_cast<char*>(&a[3]));
    }
    if (Ask(channel, {0x01, 0x0C}, &a) && a.size() >= 4 && a[0] == 0x41) {
      std::printf("engine speed: %u rpm\n", (a[2] << 8 | a[3]) / 4);
    }
    if (Ask(channel, {0x01, 0x0D}, &a) && a.size() >= 3 && a[0] == 0x41) {
      std::printf("vehicle speed: %u km/h\n", a[2]);
    }
    uint32_t mv = 0;
    if (!Check(api_.Ioctl(channel, READ_VBATT, nullptr, &mv), "READ_VBATT")) return false;
    std::printf("battery: %u.%02u V\n", mv / 1000, mv % 1000 / 10);
    return true;
  }

  const Api& api_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  CLI::App app(
      "zkobd: a J2534 application. Loads the pass-thru driver registered for the device Zentrik "
      "(or LIBRARY) and runs an OBD-II session on ISO 15765 (VIN, engine speed, vehicle speed, "
      "battery voltage). The driver finds the adapter through its own settings.",
      "zkobd");
  app.add_option("LIBRARY", path,
                 "path of the J2534 driver library (default: the registered one, as J2534 "
                 "applications find it)");
  if (int code = zk::tools::ParseCommandLine(app, argc, argv); code >= 0) return code;
  std::string error;
  if (path.empty() && !zk::tools::FindRegisteredDriver("Zentrik", &path, &error)) {
    std::fprintf(stderr, "zkobd: %s: give the library's path\n", error.c_str());
    return 1;
  }
  auto lib = zk::tools::DynamicLibrary::Open(path, &error);
  if (!lib) {
    std::fprintf(stderr, "zkobd: cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  Api api{};
  if (!ResolveAll(*lib, &api)) return 1;
  std::printf("loaded %s\n", path.c_str());
  return Session(api).Run() ? 0 : 1;
}
