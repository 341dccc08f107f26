// TTcpCom's device management: version, status and battery voltage, the adapter's IP address
// and the restart into the boot loader.
#include <algorithm>
#include <array>

#include "devicelink/ioctl_ids.h"
#include "devicelink/tcp_com_parts.h"

namespace zk::link {
namespace {

// Ioctl identifiers carried by 'J' (devicelink/ioctl_ids.h).
constexpr uint16_t kIoctlReadVBatt = ioctl::kReadVBatt;

}  // namespace

// --- Device management ---------------------------------------------------------------------------

TErrorJ2534 TTcpCom::ReadVersion(uint32_t* sw_version, uint32_t* hw_type, uint32_t* serial) {
  return Command<logging::TLogJ2534CmdReadVersion>(
      logbit::kVersionAndBoot, cmd::kReadVersion, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        *sw_version = *hw_type = *serial = 0;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kReadVersion, {}, 0, &data);
        if (st.ok()) {
          ByteReader r(data);
          *hw_type = r.U16();
          *sw_version = r.U32();
          *serial = r.U32();
        }
        return st;
      },
      [&](logging::TLogJ2534CmdReadVersion& r) {
        r.SwVer = *sw_version;
        r.HwVer = *hw_type;
        r.Sn = *serial;
      });
}

TErrorJ2534 TTcpCom::GetStatus(uint16_t* tp, uint32_t* mem, uint32_t* bat_mv) {
  return Command<logging::TLogJ2534CmdStatus>(
      logbit::kGetStatus, cmd::kGetStatus, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        *tp = 0;
        *mem = *bat_mv = 0;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kGetStatus, {}, 0, &data);
        if (st.ok()) {
          ByteReader r(data);
          *tp = r.U16();
          *mem = r.U32();
          *bat_mv = r.U32();
        }
        return st;
      },
      [&](logging::TLogJ2534CmdStatus& r) {
        r.TP = *tp;
        r.Mem = *mem;
        r.BatV = *bat_mv;
      });
}

TErrorJ2534 TTcpCom::ReadVBat(uint32_t* mv) {
  return Command<logging::TLogJ2534CmdIoctlReadVBat>(
      logbit::kReadVBat, cmd::kIoctl, Timing::kTimed,
      [&]() REQUIRES(lock_) {
        *mv = 0;
        Bytes data;
        TErrorJ2534 st = SendCommand(cmd::kIoctl, IoctlHeader(0, kIoctlReadVBatt), 0, &data);
        if (!st.ok()) return st;
        if (data.size() < 2) {
          return TErrorJ2534::SetErrorDescr(ERR_INVALID_MSG, "Error response format");
        }
        ByteReader r(data);
        (void)r.Skip(2);
        r.U32();  // not used
        *mv = r.U32();
        return st;
      },
      [&](logging::TLogJ2534CmdIoctlReadVBat& r) {
        r.Ioctl = kIoctlReadVBatt;
        r.VBat = *mv;
      });
}

TErrorJ2534 TTcpCom::SetIP(const std::string& address) {
  return Command<logging::TLogJ2534CmdSetIP>(
      logbit::kSetIP, cmd::kSetIp, Timing::kUntimed,
      [&]() REQUIRES(lock_) {
        std::array<uint8_t, 4> ip{};
        if (!ParseHostAddress(address, &ip)) {
          return TErrorJ2534::SetErrorDescr(ERR_FAILED, "Invalid IP format");
        }
        Bytes data;
        TErrorJ2534 sent = SendCommand(cmd::kSetIp, ip, 0, &data);
        if (!sent.ok()) return sent;
        if (data.size() != 7) {
          return TErrorJ2534::SetErrorDescr(ERR_FAILED, "Invalid IP response");
        }
        if (!std::equal(ip.begin(), ip.end(), data.begin() + 3)) {
          return TErrorJ2534::SetErrorDescr(ERR_FAILED, "Error set IP");
        }
        return sent;
      },
      [&](logging::TLogJ2534CmdSetIP& r) { r.IP = address; });
}

TErrorJ2534 TTcpCom::StartBoot() {
  return Command<logging::TLogJ2534CmdGen>(
      logbit::kVersionAndBoot, cmd::kStartBoot, Timing::kTimed,
      [&]() REQUIRES(lock_) { return Simple(cmd::kStartBoot, {}); });
}

}  // namespace zk::link
