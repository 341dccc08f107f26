#include "tools/zkctl/command.h"

namespace zk::ctl {

namespace {

constexpr CommandEntry kCommands[] = {
    {"info", "show the adapter's identity, status and battery voltage", &MakeInfoCommand},
    {"set-ip", "give the adapter a new IP address", &MakeSetIpCommand},
    {"monitor", "print the frames on a vehicle bus, through the J2534 driver library",
     &MakeMonitorCommand},
    {"serve", "serve one CAN bus to the Linux CAN tools over socketcand, through the driver",
     &MakeServeCommand},
    {"download", "fetch the firmware image for the adapter from the update server",
     &MakeDownloadCommand},
    {"flash", "write a firmware image into the adapter through its boot loader", &MakeFlashCommand},
    {"settings", "show or change the stored settings (DeviceIp, Debug, LogsDirectory, lng)",
     &MakeSettingsCommand},
    {"register", "register the J2534 driver library as zkupdater does at its first start",
     &MakeRegisterCommand},
};

}  // namespace

std::span<const CommandEntry> Commands() { return kCommands; }

}  // namespace zk::ctl
