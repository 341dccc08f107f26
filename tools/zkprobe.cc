// zkprobe: opens a connection to an adapter, exchanges a few management frames and prints each
// request and reply in hexadecimal with what it means.
//   usage: zkprobe [--host IPV4] [--port N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devicelink/frame.h"
#include "devicelink/frame_link.h"
#include "devicelink/limits.h"
#include "devicelink/names.h"
#include "devicelink/status.h"
#include "platform/net.h"
#include "tools/cli11.h"

namespace {

using zk::link::GetU16;
using zk::link::GetU32;

std::string Hex(std::span<const uint8_t> bytes) {
  std::string s;
  char b[4];
  for (uint8_t x : bytes) {
    std::snprintf(b, sizeof(b), "%02X ", x);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Prints what the reply data of `letter` say.
void Describe(uint8_t letter, std::span<const uint8_t> d) {
  if (letter == 'I' && d.size() >= 10) {
    std::printf("      hardware 0x%04X, firmware 0x%08X, serial %u\n", GetU16(d.data()),
                GetU32(d.data() + 2), GetU32(d.data() + 6));
  } else if (letter == 'L' && d.size() >= 10) {
    std::printf("      TP %u, Mem %u, battery %u mV\n", GetU16(d.data()), GetU32(d.data() + 2),
                GetU32(d.data() + 6));
  } else if (letter == 'J' && d.size() >= 10) {
    std::printf("      battery %u mV\n", GetU32(d.data() + 6));
  }
}

bool Exchange(zk::link::FrameLink& link, zk::net::TcpStream* s, uint8_t letter,
              std::vector<uint8_t> payload) {
  std::vector<uint8_t> frame;
  (void)zk::link::EncodeRequest(letter, payload, link.counter(), &frame);
  std::printf("-> %-13s %s\n", zk::CmdToString(letter).c_str(), Hex(frame).c_str());
  zk::link::ExchangeOutcome out = link.Exchange(s, letter, payload, 1500);
  if (out.status != zk::link::ExchangeStatus::kOk) {
    std::printf("<- no reply (parser state %d)\n", out.parser_state);
    return false;
  }
  const zk::link::ReplyParser& r = link.reply();
  zk::TErrorJ2534 st = zk::TErrorJ2534::SetError(r.status());
  std::printf("<- status %u%s, %u ms, data %s\n", r.status(), st.ok() ? "" : st.D.c_str(),
              out.elapsed_ms, Hex(r.data()).c_str());
  Describe(letter, r.data());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  uint16_t port = zk::link::kAdapterPort;
  CLI::App app(
      "zkprobe: opens a connection to an adapter, exchanges a few management frames and prints "
      "each request and reply in hexadecimal with what it means.",
      "zkprobe");
  app.add_option("--host", host, "the adapter's IPv4 address")->capture_default_str();
  app.add_option("--port", port, "TCP port")->check(CLI::Range(1, 65535))->capture_default_str();
  if (int code = zk::tools::ParseCommandLine(app, argc, argv); code >= 0) return code;
  if (!zk::net::Startup().ok()) return 1;
  std::unique_ptr<zk::net::TcpStream> s;
  zk::net::NetStatus st = zk::net::TcpStream::Connect(host, port, 2000, &s);
  if (!st.ok()) {
    std::fprintf(stderr, "zkprobe: cannot connect to %s:%u: %s\n", host.c_str(), port,
                 st.text.c_str());
    return 1;
  }
  std::printf("connected to %s\n", s->PeerName().c_str());
  zk::link::FrameLink link(zk::link::kUpdaterVariant);
  bool ok = Exchange(link, s.get(), zk::link::cmd::kHandshake, {}) &&
            Exchange(link, s.get(), zk::link::cmd::kReadVersion, {}) &&
            Exchange(link, s.get(), zk::link::cmd::kGetStatus, {}) &&
            Exchange(link, s.get(), zk::link::cmd::kIoctl, {0, 0, 3, 0}) &&
            Exchange(link, s.get(), zk::link::cmd::kCloseNotice, {});
  s->Close();
  return ok ? 0 : 1;
}
