// zkctl info: the adapter's hardware type, firmware version, serial number (and the serial-number
// text the updater sends to the update server), status and battery voltage.
#include <cstdio>

#include "tools/zkctl/adapter.h"
#include "tools/zkctl/command.h"
#include "tools/zkctl/exit_code.h"
#include "tools/zkctl/firmware.h"

namespace zk::ctl {

namespace {

// Filled step by step in RunOn: the version fields by ReadVersion, then tp, mem and status_mv by
// GetStatus, then battery_mv by ReadVBat.
struct FirmwareInfo {
  uint32_t fw_version = 0, hw_type = 0, serial = 0;
  uint16_t tp = 0;
  uint32_t mem = 0, status_mv = 0, battery_mv = 0;
};

// Zero-pads to `digits` hexadecimal digits, e.g. Hex(0x1A, 4) gives "0x001A". A value wider than
// `digits` prints in full.
std::string Hex(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%0*X", digits, v);
  return b;
}

// Truncates to hundredths, not rounding, e.g. 12345 mV gives 12 and 345 / 10 = 34, so "12.34 V".
std::string Volts(uint32_t mv) {
  char b[32];
  std::snprintf(b, sizeof(b), "%u.%02u V", mv / 1000, mv % 1000 / 10);
  return b;
}

class InfoCommand final : public Command {
 public:
  void Define(CommandLine& line) override {
    line.Details(
        "Shows the adapter's hardware type, firmware version, serial number (with the "
        "serial-number text the updater sends to the update server), its status (TP, memory) "
        "and battery voltage. When the firmware does not answer, the boot loader is looked for "
        "(type 0xFF04 over TCP, then 0xFF01 over UDP; --udp-local IP binds the UDP end) and its "
        "identification and serial number are shown.");
  }

  // The connection is closed whatever RunOn returns, so no path leaves it open.
  int Run(const GlobalOptions& options, const Output& out) override {
    link::TTcpCom com;
    int code = RunOn(com, options, out);
    (void)com.CloseCom();
    return code;
  }

 private:
  int RunOn(link::TTcpCom& com, const GlobalOptions& options, const Output& out) {
    const std::string& host = options.host;
    // If the firmware cannot be opened, the boot loader is tried, but only when the failure maps
    // to kExitUnreachable. Any other open error is reported as it is.
    TErrorJ2534 st = OpenAdapter(com, host);
    if (!st.ok()) {
      (void)com.CloseCom();
      BootLoaderInfo boot;
      // If the boot loader is not found either, the original open error is reported, not the boot
      // loader search.
      if (ExitCodeFor(st) == kExitUnreachable &&
          IdentifyBootLoader({host, options.udp_local}, &boot)) {
        PrintBootLoader(host, boot, out);
        return kExitOk;
      }
      return FailOpen(out, host, st);
    }
    FirmwareInfo info;
    // The three reads run in order and stop at the first failure, which is reported under that
    // call's name.
    if (TErrorJ2534 e = com.ReadVersion(&info.fw_version, &info.hw_type, &info.serial); !e.ok()) {
      return FailOperation(out, host, "ReadVersion", e);
    }
    if (TErrorJ2534 e = com.GetStatus(&info.tp, &info.mem, &info.status_mv); !e.ok()) {
      return FailOperation(out, host, "GetStatus", e);
    }
    if (TErrorJ2534 e = com.ReadVBat(&info.battery_mv); !e.ok()) {
      return FailOperation(out, host, "ReadVBat", e);
    }
    PrintFirmware(host, info, out);
    return kExitOk;
  }

  static void PrintFirmware(const std::string& host, const FirmwareInfo& info, const Output& out) {
    // Has no value for a hardware type SerialText does not know. JSON then shows null, and the
    // text shows "unknown hardware type".
    std::optional<std::string> sn_text = SerialText(info.hw_type, info.serial);
    if (out.json()) {
      // GetStatus's voltage appears only in JSON, as status.battery_mv; the text output shows only
      // the ReadVBat voltage.
      out.Document(
          {{"host", DialTarget(host)},
           {"mode", "firmware"},
           {"hardware_type", info.hw_type},
           {"firmware_version", info.fw_version},
           {"serial_number", info.serial},
           {"serial_text", sn_text ? nlohmann::json(*sn_text) : nlohmann::json()},
           {"status", {{"tp", info.tp}, {"memory", info.mem}, {"battery_mv", info.status_mv}}},
           {"battery_mv", info.battery_mv}});
      return;
    }
    out.Text("adapter         " + DialTarget(host));
    out.Text("mode            firmware");
    out.Text("hardware type   " + Hex(info.hw_type, 4));
    // The version is shown both as eight hexadecimal digits and in decimal.
    out.Text("firmware        " + Hex(info.fw_version, 8) + " (" + std::to_string(info.fw_version) +
             ")");
    out.Text("serial number   " + std::to_string(info.serial) + " (" +
             sn_text.value_or("unknown hardware type") + ")");
    out.Text("status          TP " + std::to_string(info.tp) + ", memory " +
             std::to_string(info.mem));
    out.Text("battery         " + Volts(info.battery_mv));
  }

  static void PrintBootLoader(const std::string& host, const BootLoaderInfo& boot,
                              const Output& out) {
    // In boot-loader mode the serial text is derived from the boot type, not a hardware type.
    std::optional<std::string> sn_text = SerialText(boot.boot_type, boot.serial);
    if (out.json()) {
      out.Document({{"host", DialTarget(host)},
                    {"mode", "boot-loader"},
                    {"boot_type", boot.boot_type},
                    {"boot_version", boot.version},
                    {"serial_number", boot.serial},
                    {"serial_text", sn_text ? nlohmann::json(*sn_text) : nlohmann::json()}});
      return;
    }
    out.Text("adapter         " + DialTarget(host));
    out.Text("mode            boot loader");
    out.Text("boot type       " + Hex(boot.boot_type, 4));
    out.Text("boot loader     " + Hex(boot.version, 8));
    // "?" stands in when SerialText gives no text for this boot type.
    out.Text("serial number   " + std::to_string(boot.serial) + " (" + sn_text.value_or("?") + ")");
  }
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace zk::ctl
