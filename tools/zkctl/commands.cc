#include "tools/zkctl/command.h"

namespace zk::ctl {

namespace {

// download, flash, settings and register join this table as they are built.
constexpr CommandEntry kCommands[] = {
    {"info", "show the adapter's identity, status and battery voltage", &MakeInfoCommand},
    {"set-ip", "give the adapter a new IP address", &MakeSetIpCommand},
    {"monitor", "print the frames on a vehicle bus, through the J2534 driver library",
     &MakeMonitorCommand},
};

}  // namespace

std::span<const CommandEntry> Commands() { return kCommands; }

}  // namespace zk::ctl
