// TTcpCom's boot-loader link: the six transport methods (one boot command and its reply over TCP
// or UDP) and the session operations built on them (open, identify, program, close).
#include <array>
#include <cstdio>

#include "bootlink/boot_packet.h"
#include "devicelink/device_records.h"
#include "devicelink/frame.h"
#include "devicelink/tcp_com.h"
#include "logging/lvlog.h"

namespace zk::link {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kAttempts = 3;
constexpr uint32_t kBeginTimeoutMs = 5000;  // command 1
constexpr uint32_t kStartTimeoutMs = 5000;  // command 9
constexpr uint32_t kBlockTimeoutUdpMs = 10000;
constexpr uint32_t kBlockTimeoutTcpMs = 4000;

// Operation codes of the boot records.
constexpr uint8_t kLogBootOpen = 0xE0;
constexpr uint8_t kLogBootClose = 0xE1;
constexpr uint8_t kLogBootStartPrg = 0xE2;
constexpr uint8_t kLogBootAbout = 0xE3;
constexpr uint8_t kLogBootWriteFlash = 0xE4;

TErrorJ2534 Communication(std::string text) {
  return TErrorJ2534::SetErrorDescr(status::ERR_ZK_COMMUNICATION, std::move(text));
}

TErrorJ2534 NotConnected(std::string text) {
  return TErrorJ2534::SetErrorDescr(ERR_DEVICE_NOT_CONNECTED, std::move(text));
}

// A dotted-decimal IPv4 address: four fields of 1 to 3 digits, each at most 255.
bool IsIpv4(const std::string& text) {
  int fields = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t dot = text.find('.', at);
    if (dot == std::string::npos) dot = text.size();
    size_t n = dot - at;
    if (n == 0 || n > 3) return false;
    unsigned value = 0;
    for (size_t i = at; i < dot; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (value > 255) return false;
    ++fields;
    at = dot + 1;
  }
  return fields == 4;
}

// The first four reply data bytes as a little-endian number; 0 when there are fewer.
uint32_t FirstWord(const Bytes& data) { return data.size() >= 4 ? GetU32(data.data()) : 0; }

// The text of a UDP reply that fails its checks.
TErrorJ2534 DatagramFailure(boot::DatagramVerdict verdict, const boot::BootHeader& h) {
  switch (verdict) {
    case boot::DatagramVerdict::kOk:
      break;
    case boot::DatagramVerdict::kHeadSize:
      return Communication("udpRecivBootCmd - Invalid head size");
    case boot::DatagramVerdict::kDeviceType:
      return Communication("udpRecivBootCmd - Invalid device type");
    case boot::DatagramVerdict::kOtherCommand:
      return Communication("udpRecivBootCmd - Other command");
    case boot::DatagramVerdict::kPacketSize:
      return Communication("udpRecivBootCmd - Invalid packet size");
    case boot::DatagramVerdict::kAddress:
      return Communication("udpRecivBootCmd - Invalid address");
    case boot::DatagramVerdict::kStatus: {
      char text[64];
      std::snprintf(text, sizeof(text), "udpRecivBootCmd - Boot status: %08X",
                    h.status + 0x05000000u);
      return Communication(text);
    }
    case boot::DatagramVerdict::kCrc:
      return Communication("udpRecivBootCmd - Invalid CRC");
  }
  return TErrorJ2534::Success();
}

}  // namespace

// --- Transport -----------------------------------------------------------------------------------

TErrorJ2534 TTcpCom::tcpSendBootCmd(uint16_t command, uint32_t address, uint32_t param,
                                    std::span<const uint8_t> data) {
  sync::LockGuard hold(lock_);
  if (!sock_) return NotConnected("tcpSendBootCmd: Sock");
  Bytes packet;
  if (!boot::EncodePacket({boot_dev_type_, command, 0, address, param, 0}, data, &packet)) {
    return TErrorJ2534::SetErrorDescr(ERR_FAILED, "tcpSendBootCmd: Data too long");
  }
  net::NetStatus sent = sock_->SendAll(packet, net::DeadlineIn(rx_timeout_ms_));
  if (!sent.ok()) return TErrorJ2534::SetErrorDescr(ERR_FAILED, sent.text);
  return TErrorJ2534::Success();
}

TErrorJ2534 TTcpCom::tcpRecivBootCmd(uint16_t command, uint32_t address, uint32_t timeout_ms,
                                     std::vector<uint8_t>* reply) {
  reply->clear();
  const TErrorJ2534 timed_out = NotConnected("tcpRecivBootCmd: TimeOut");
  if (!sock_) return timed_out;
  net::Deadline deadline = net::DeadlineIn(timeout_ms);
  boot::BootStreamParser parser(
      {.dev_type = boot_dev_type_, .command = command, .request_address = address});
  // Bytes that arrived after the previous reply come first.
  Bytes pending;
  pending.swap(boot_rx_);
  std::array<uint8_t, 2048> buf;
  for (;;) {
    size_t used = parser.Feed(pending);
    if (parser.complete()) {
      boot_rx_.assign(pending.begin() + static_cast<std::ptrdiff_t>(used), pending.end());
      break;
    }
    if (net::Clock::now() >= deadline) return timed_out;
    net::RecvResult r = sock_->Recv(buf, deadline);
    // A closed or failed connection cannot answer any more: a time-out at once.
    if (r.state != net::RecvState::kData) return timed_out;
    pending.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.count));
  }
  reply->assign(parser.data().begin(), parser.data().end());
  uint32_t boot_status = parser.header().status;
  if (boot_status != 0) {
    return TErrorJ2534::SetErrorDescr(ERR_FAILED, boot::bootErr(boot_status));
  }
  return TErrorJ2534::Success();
}

TErrorJ2534 TTcpCom::tcpBootCmd(uint16_t command, uint32_t address, uint32_t param,
                                std::span<const uint8_t> data, uint32_t timeout_ms,
                                std::vector<uint8_t>* reply) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!tcpSendBootCmd(command, address, param, data).ok()) continue;
    if (tcpRecivBootCmd(command, address, timeout_ms, reply).ok()) return TErrorJ2534::Success();
  }
  reply->clear();
  return NotConnected("tcpBootCmd: TimeOut");
}

TErrorJ2534 TTcpCom::udpSendBootCmd(uint16_t command, uint32_t address, uint32_t param,
                                    std::span<const uint8_t> data) {
  if (!udp_sock_) return NotConnected("udpSendBootCmd: Socket");
  Bytes packet;
  if (!boot::EncodePacket({boot_dev_type_, command, 0, address, param, 0}, data, &packet)) {
    return Communication("udpSendBootCmd: Data too long");
  }
  net::NetStatus sent = udp_sock_->Send(packet);
  if (!sent.ok()) return Communication(sent.text);
  return TErrorJ2534::Success();
}

TErrorJ2534 TTcpCom::udpRecivBootCmd(uint16_t command, uint32_t address, uint32_t timeout_ms,
                                     std::vector<uint8_t>* reply) {
  reply->clear();
  if (!udp_sock_) return NotConnected("udpRecivBootCmd - Socket not set");
  const boot::ReplyExpectation want{
      .dev_type = boot_dev_type_, .command = command, .request_address = address};
  net::Deadline deadline = net::DeadlineIn(timeout_ms);
  // One byte more than a reply may have, so that a longer datagram is seen whole and refused
  // rather than cut to a size that passes.
  std::array<uint8_t, boot::kDatagramBufferSize + 1> buf;
  TErrorJ2534 skipped;  // the failure of the last datagram skipped, if any
  for (;;) {
    net::RecvResult r = udp_sock_->Recv(buf, deadline);
    switch (r.state) {
      case net::RecvState::kData:
        break;
      case net::RecvState::kDeadline:
        return skipped.ok() ? TErrorJ2534::SetError(ERR_DEVICE_NOT_CONNECTED) : skipped;
      case net::RecvState::kClosed:
      case net::RecvState::kError:
        return Communication(net::ErrorText(r.error));
    }
    std::span<const uint8_t> datagram(buf.data(), r.count);
    boot::BootHeader h;
    boot::DatagramVerdict verdict = boot::CheckDatagram(datagram, want, &h);
    if (verdict == boot::DatagramVerdict::kOk) {
      std::span<const uint8_t> data = datagram.subspan(boot::kHeaderSize);
      reply->assign(data.begin(), data.end());
      return TErrorJ2534::Success();
    }
    // A reply to another request (a late or repeated one) cannot answer this one: the wait
    // goes on. Any other fault ends the attempt.
    skipped = DatagramFailure(verdict, h);
    if (verdict != boot::DatagramVerdict::kOtherCommand &&
        verdict != boot::DatagramVerdict::kAddress) {
      return skipped;
    }
  }
}

TErrorJ2534 TTcpCom::udpBootCmd(uint16_t command, uint32_t address, uint32_t param,
                                std::span<const uint8_t> data, uint32_t timeout_ms,
                                std::vector<uint8_t>* reply) {
  TErrorJ2534 st;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    st = udpSendBootCmd(command, address, param, data);
    if (!st.ok()) continue;
    st = udpRecivBootCmd(command, address, timeout_ms, reply);
    if (st.ok()) return st;
  }
  reply->clear();
  return st;
}

TErrorJ2534 TTcpCom::BootCmd(uint16_t command, uint32_t address, std::span<const uint8_t> data,
                             uint32_t timeout_ms, std::vector<uint8_t>* reply) {
  if (boot::IsUdpType(boot_dev_type_)) {
    return udpBootCmd(command, address, 0, data, timeout_ms, reply);
  }
  return tcpBootCmd(command, address, 0, data, timeout_ms, reply);
}

// --- Session -------------------------------------------------------------------------------------

void TTcpCom::BootUdpLocalSet(std::string ipv4, uint16_t port) {
  udp_local_ip_ = std::move(ipv4);
  udp_local_port_ = port;
}

void TTcpCom::LogTimed(uint32_t bit, uint8_t code, ErrJ2534 status, Clock::time_point start) {
  uint16_t op = 0;
  {
    sync::LockGuard hold(lock_);
    op = UpdateMetric(status, start);
  }
  LogGen(bit, code, status, op);
}

TErrorJ2534 TTcpCom::BootOpenUdp() {
  if (udp_sock_) return TErrorJ2534::SetError(ERR_DEVICE_IN_USE);
  if (!IsIpv4(udp_local_ip_)) return NotConnected("BootOpen: ResolveUDPAddr");
  // The boot loader's address is the adapter's IP address; a ":port" in `Host` is not used.
  udp_peer_ip_ = host_.substr(0, host_.find(':'));
  if (!net::UdpSocket::Open(udp_local_ip_, udp_local_port_, udp_peer_ip_, boot::kUdpBootPort,
                            &udp_sock_)
           .ok()) {
    udp_sock_.reset();
    return NotConnected("BootOpen: DialUDP");
  }
  std::array<uint8_t, boot::kDatagramBufferSize> scratch;
  while (udp_sock_->Recv(scratch, net::Clock::now()).state == net::RecvState::kData) {
  }
  return TErrorJ2534::Success();
}

TErrorJ2534 TTcpCom::BootOpenTcp(const TDialContext& context) {
  sync::LockGuard hold(lock_);
  if (sock_) return TErrorJ2534::SetError(ERR_DEVICE_IN_USE);
  if (!DialHostLocked(context)) return NotConnected("BootOpen: Dialer");
  DiscardPending();
  return TErrorJ2534::Success();
}

TErrorJ2534 TTcpCom::BootOpen(TDialContext context, uint16_t dev_type) {
  {
    sync::LockGuard hold(lock_);
    rx_timeout_ms_ = kReplyTimeoutMs;
    link_.Reset();
  }
  boot_dev_type_ = dev_type;
  boot_rx_.clear();
  TErrorJ2534 st;
  if (boot::IsUdpType(dev_type)) {
    st = BootOpenUdp();
  } else if (dev_type == boot::devtype::kTcp) {
    st = BootOpenTcp(context);
  } else {
    st = TErrorJ2534::SetError(ERR_INVALID_DEVICE_ID);
  }
  LogGen(logbit::kOpen, kLogBootOpen, st.C, 0);
  return st;
}

TErrorJ2534 TTcpCom::BootAbout(uint32_t* first, uint32_t* serial) {
  Clock::time_point start = Clock::now();
  *first = *serial = 0;
  uint32_t timeout_ms = 0;
  {
    sync::LockGuard hold(lock_);
    timeout_ms = rx_timeout_ms_;
  }
  TErrorJ2534 st = [&] {
    bool udp = boot::IsUdpType(boot_dev_type_);
    if (!udp && boot_dev_type_ != boot::devtype::kTcp) {
      return TErrorJ2534::SetError(ERR_INVALID_DEVICE_ID);
    }
    Bytes reply;
    TErrorJ2534 got = BootCmd(boot::bootcmd::kReadId, 0, {}, timeout_ms, &reply);
    if (!got.ok()) return got;
    *first = FirstWord(reply);
    got = BootCmd(boot::bootcmd::kReadSerial, 0, {}, timeout_ms, &reply);
    if (!got.ok()) {
      if (!udp) *first = 0;
      return got;
    }
    *serial = FirstWord(reply);
    return got;
  }();
  LogTimed(logbit::kSetIP, kLogBootAbout, st.C, start);
  return st;
}

bool TTcpCom::WriteBlocks(std::span<const uint8_t> image, const TBootProgress& progress,
                          TErrorJ2534* st) {
  uint32_t timeout = boot::IsUdpType(boot_dev_type_) ? kBlockTimeoutUdpMs : kBlockTimeoutTcpMs;
  Bytes reply;
  for (uint32_t offset = 0; offset < boot::kImageSize; offset += boot::kBlockSize) {
    *st = BootCmd(boot::bootcmd::kWriteBlock, boot::kFlashBase + offset,
                  image.subspan(offset, boot::kBlockSize), timeout, &reply);
    if (!st->ok()) return false;
    if (progress) progress(static_cast<uint8_t>(uint64_t{offset} * 100 / boot::kImageSize));
  }
  return true;
}

TErrorJ2534 TTcpCom::BootWriteFlash(std::span<const uint8_t> image, TBootProgress progress) {
  Clock::time_point start = Clock::now();
  LogGen(logbit::kSetIP, kLogBootWriteFlash, 0, 0);
  bool started = false;  // command 9 was sent
  TErrorJ2534 st = [&] {
    bool udp = boot::IsUdpType(boot_dev_type_);
    if (!udp && boot_dev_type_ != boot::devtype::kTcp) {
      return TErrorJ2534::SetError(ERR_INVALID_DEVICE_ID);
    }
    if (image.size() != boot::kImageSize) {
      return TErrorJ2534::SetErrorDescr(status::ERR_ZK_INTERNAL, boot::kImageSizeText);
    }
    Bytes reply;
    TErrorJ2534 got = BootCmd(boot::bootcmd::kBegin, 0, {}, kBeginTimeoutMs, &reply);
    if (!got.ok()) return got;
    if (!WriteBlocks(image, progress, &got)) return got;
    LogGen(logbit::kOpen, kLogBootWriteFlash, 0, 0);
    LogGen(logbit::kOpen, kLogBootStartPrg, 0, 0);
    started = true;
    got = BootCmd(boot::bootcmd::kStartApp, 0, {}, kStartTimeoutMs, &reply);
    // Over UDP the application may start without a word.
    return udp ? TErrorJ2534::Success() : got;
  }();
  LogTimed(logbit::kSetIP, started ? kLogBootStartPrg : kLogBootWriteFlash, st.C, start);
  return st;
}

TErrorJ2534 TTcpCom::BootStartPrg() {
  LogGen(logbit::kVersionAndBoot, kLogBootStartPrg, 0, 0);
  return TErrorJ2534::Success();
}

TErrorJ2534 TTcpCom::BootClose() {
  {
    sync::LockGuard hold(lock_);
    if (sock_) sock_->Close();
    sock_.reset();
  }
  if (udp_sock_) udp_sock_->Close();
  udp_sock_.reset();
  boot_rx_.clear();
  LogGen(logbit::kClose, kLogBootClose, 0, 0);
  return TErrorJ2534::Success();
}

}  // namespace zk::link
