// The simulated boot loader over raw sockets: restart on 'K', the flash model, refusals, the
// return to the framed protocol with the new firmware version. Addresses 127.0.12.x.
#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devicelink/frame.h"
#include "sim/sim.h"

namespace zk::sim {
namespace {

using Bytes = std::vector<uint8_t>;
using boot::BootHeader;

Bytes Packet(uint16_t type, uint16_t command, uint32_t address, const Bytes& data = {}) {
  Bytes out;
  EXPECT_TRUE(
      boot::EncodePacket({.dev_type = type, .command = command, .address = address}, data, &out));
  return out;
}

struct Reply {
  bool arrived = false;
  BootHeader header;
  Bytes data;
};

// Sends one boot request as a datagram and waits up to `ms` for one reply.
Reply UdpExchange(net::UdpSocket& s, const Bytes& request, uint32_t ms = 2000) {
  Reply r;
  EXPECT_TRUE(s.Send(request).ok());
  Bytes buf(boot::kDatagramBufferSize);
  net::RecvResult got = s.Recv(buf, net::DeadlineIn(ms));
  if (got.state != net::RecvState::kData) return r;
  r.arrived = true;
  buf.resize(got.count);
  EXPECT_GE(buf.size(), boot::kHeaderSize);
  r.header = boot::DecodeHeader(buf.data());
  r.data.assign(buf.begin() + boot::kHeaderSize, buf.end());
  EXPECT_EQ(r.header.length, r.data.size());
  EXPECT_EQ(boot::PacketCrc(buf.data(), r.data), r.header.checksum);
  return r;
}

// Sends one boot request on a stream and reads one whole reply.
Reply TcpExchange(net::TcpStream& s, const Bytes& request) {
  Reply r;
  EXPECT_TRUE(s.SendAll(request, net::DeadlineIn(1000)).ok());
  boot::BootStreamParser parser({.check_dev_type = false, .check_command = false});
  uint8_t buf[2048];
  while (!parser.complete()) {
    net::RecvResult got = s.Recv(buf, net::DeadlineIn(2000));
    if (got.state != net::RecvState::kData) return r;
    parser.Feed({buf, got.count});
  }
  r.arrived = true;
  r.header = parser.header();
  r.data.assign(parser.data().begin(), parser.data().end());
  return r;
}

TEST(BootLoaderTest, UdpFlashModelAndRefusals) {
  Options o;
  o.address = "127.0.12.1";
  o.identity.hw_type = 0xFF01;
  o.boot = true;
  Simulator sim(o);
  ASSERT_TRUE(sim.Start().ok());
  std::unique_ptr<net::UdpSocket> s;
  ASSERT_TRUE(net::UdpSocket::Open("127.0.12.1", 0, "127.0.12.1", 50002, &s).ok());

  Bytes block(boot::kBlockSize, 0x5A);
  struct Step {
    const char* name;
    Bytes request;
    uint32_t status;
    uint32_t address;
  } steps[] = {
      {"block before begin", Packet(0xFF01, 2, 0x8000, block), 9, 0x8400},
      {"begin", Packet(0xFF01, 1, 0), 0, 0},
      {"block", Packet(0xFF01, 2, 0x8400, block), 0, 0x8800},
      {"short block", Packet(0xFF01, 2, 0x8800, Bytes(10)), 6, 0x8C00},
      {"outside", Packet(0xFF01, 2, 0x78000, block), 14, 0x78400},
      {"off the boundary", Packet(0xFF01, 2, 0x8001, block), 14, 0x8401},
      {"unknown command", Packet(0xFF01, 4, 0), 1, 0},
  };
  for (const Step& st : steps) {
    Reply r = UdpExchange(*s, st.request);
    ASSERT_TRUE(r.arrived) << st.name;
    EXPECT_EQ(r.header.dev_type, 0xFF01) << st.name;
    EXPECT_EQ(r.header.status, st.status) << st.name;
    EXPECT_EQ(r.header.address, st.address) << st.name;
  }
  Reply id = UdpExchange(*s, Packet(0xFF01, 3, 0));
  EXPECT_EQ(id.data, (Bytes{0x01, 0x00, 0x02, 0x00}));
  Reply sn = UdpExchange(*s, Packet(0xFF01, 5, 0));
  EXPECT_EQ(sn.data, (Bytes{0xA1, 0x86, 0x01, 0x00}));  // 100001

  // Another device type and a wrong checksum get no answer.
  EXPECT_FALSE(UdpExchange(*s, Packet(0xFF04, 3, 0), 200).arrived);
  Bytes bad = Packet(0xFF01, 3, 0);
  bad[14] ^= 1;
  EXPECT_FALSE(UdpExchange(*s, bad, 200).arrived);

  std::vector<uint8_t> flash = sim.Flash();
  ASSERT_EQ(flash.size(), boot::kImageSize);
  EXPECT_EQ(flash[0x3FF], 0xFF);
  EXPECT_EQ(flash[0x400], 0x5A);
  EXPECT_EQ(flash[0x7FF], 0x5A);
  EXPECT_EQ(flash[0x800], 0xFF);
  EXPECT_EQ(sim.BootRequests().size(), 9u);
}

TEST(BootLoaderTest, RestartsOnKAndStartsTheNewFirmware) {
  Options o;
  o.address = "127.0.12.2";
  Simulator sim(o);
  ASSERT_TRUE(sim.Start().ok());
  std::unique_ptr<net::TcpStream> s;
  ASSERT_TRUE(net::TcpStream::Connect("127.0.12.2", kDefaultPort, 1000, &s).ok());
  const Bytes start_boot = {0x55, 'K', 0x00, 0x00, 0x00};
  ASSERT_TRUE(s->SendAll(start_boot, net::DeadlineIn(1000)).ok());
  uint8_t reply[7];
  size_t got = 0;
  while (got < sizeof(reply)) {
    net::RecvResult r = s->Recv({reply + got, sizeof(reply) - got}, net::DeadlineIn(2000));
    ASSERT_EQ(r.state, net::RecvState::kData);
    got += r.count;
  }
  EXPECT_TRUE(sim.InBootLoader());

  ASSERT_TRUE(TcpExchange(*s, Packet(0xFF04, 1, 0)).arrived);
  Bytes block(boot::kBlockSize, 0);
  link::PutU32(block.data() + 0x100, 0x0A0B0C0D);
  Reply written = TcpExchange(*s, Packet(0xFF04, 2, 0x8000, block));
  EXPECT_EQ(written.header.status, 0u);
  EXPECT_EQ(written.header.address, 0x8400u);
  Reply started = TcpExchange(*s, Packet(0xFF04, 9, 0));
  EXPECT_EQ(started.header.status, 0u);
  EXPECT_FALSE(sim.InBootLoader());
  EXPECT_EQ(sim.FirmwareVersion(), 0x0A0B0C0Du);

  // The same connection speaks the framed protocol again.
  const Bytes read_version = {0x55, 'I', 0x00, 0x20, 0x00};
  ASSERT_TRUE(s->SendAll(read_version, net::DeadlineIn(1000)).ok());
  uint8_t version[17];
  got = 0;
  while (got < sizeof(version)) {
    net::RecvResult r = s->Recv({version + got, sizeof(version) - got}, net::DeadlineIn(2000));
    ASSERT_EQ(r.state, net::RecvState::kData);
    got += r.count;
  }
  EXPECT_EQ(link::GetU32(version + 8), 0x0A0B0C0Du);
}

// The start command is among the requests only once the firmware it starts runs, however long
// that takes: a test that waits for the command reads the new version.
TEST(BootLoaderTest, StartCommandIsRecordedOnceTheFirmwareRuns) {
  std::atomic<uint32_t> running{0};
  BootLoader loader(0xFF01, 100001, BootOptions{}, [&](uint32_t version) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    running = version;
  });
  loader.Enter();
  ASSERT_TRUE(loader.StartUdp("127.0.12.4").ok());
  std::unique_ptr<net::UdpSocket> s;
  ASSERT_TRUE(net::UdpSocket::Open("127.0.12.4", 0, "127.0.12.4", boot::kUdpBootPort, &s).ok());
  Bytes block(boot::kBlockSize, 0);
  link::PutU32(block.data() + 0x100, 0x0A0B0C0D);
  ASSERT_TRUE(UdpExchange(*s, Packet(0xFF01, 1, 0)).arrived);
  ASSERT_EQ(UdpExchange(*s, Packet(0xFF01, 2, 0x8000, block)).header.status, 0u);
  ASSERT_TRUE(s->Send(Packet(0xFF01, 9, 0)).ok());

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<BootRequest> seen = loader.Requests();
  while ((seen.empty() || seen.back().command != 9) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen = loader.Requests();
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back().command, 9);
  EXPECT_EQ(running.load(), 0x0A0B0C0Du);
  loader.StopUdp();
}

// A held reply goes out only once the next request has arrived: just before that request's
// reply, or just after it. Over TCP and over UDP.
TEST(BootLoaderTest, HeldRepliesGoOutAroundTheNextReply) {
  Options o;
  o.address = "127.0.12.5";
  o.identity.hw_type = 0xFF01;
  o.boot = true;
  Simulator sim(o);
  ASSERT_TRUE(sim.Start().ok());
  std::unique_ptr<net::TcpStream> tcp;
  ASSERT_TRUE(net::TcpStream::Connect("127.0.12.5", kDefaultPort, 1000, &tcp).ok());
  std::unique_ptr<net::UdpSocket> udp;
  ASSERT_TRUE(net::UdpSocket::Open("127.0.12.5", 0, "127.0.12.5", boot::kUdpBootPort, &udp).ok());

  // Reads `n` replies from the stream, in order of arrival, each within `ms`; their commands.
  auto tcp_replies = [&](size_t n, uint32_t ms) {
    std::vector<uint16_t> commands;
    boot::BootStreamParser parser({.check_dev_type = false, .check_command = false});
    uint8_t buf[2048];
    while (commands.size() < n) {
      net::RecvResult got = tcp->Recv(buf, net::DeadlineIn(ms));
      if (got.state != net::RecvState::kData) break;
      for (size_t at = 0; at < got.count;) {
        at += parser.Feed({buf + at, got.count - at});
        if (!parser.complete()) break;
        commands.push_back(parser.header().command);
        parser.Reset({.check_dev_type = false, .check_command = false});
      }
    }
    return commands;
  };
  auto udp_replies = [&](size_t n, uint32_t ms) {
    std::vector<uint16_t> commands;
    Bytes buf(boot::kDatagramBufferSize);
    while (commands.size() < n) {
      net::RecvResult got = udp->Recv(buf, net::DeadlineIn(ms));
      if (got.state != net::RecvState::kData) break;
      commands.push_back(boot::DecodeHeader(buf.data()).command);
    }
    return commands;
  };

  struct Case {
    HeldReply held;
    std::vector<uint16_t> want;  // the replies to commands 3 (held) and 1, in order
  };
  const Case cases[] = {{HeldReply::kBeforeNext, {3, 1}}, {HeldReply::kAfterNext, {1, 3}}};
  for (const Case& c : cases) {
    sim.InjectBootFault({.command = 3, .held = c.held});
    ASSERT_TRUE(tcp->SendAll(Packet(0xFF01, 3, 0), net::DeadlineIn(1000)).ok());
    EXPECT_TRUE(tcp_replies(1, 200).empty());
    ASSERT_TRUE(tcp->SendAll(Packet(0xFF01, 1, 0), net::DeadlineIn(1000)).ok());
    EXPECT_EQ(tcp_replies(2, 5000), c.want);

    sim.InjectBootFault({.command = 3, .held = c.held});
    ASSERT_TRUE(udp->Send(Packet(0xFF01, 3, 0)).ok());
    EXPECT_TRUE(udp_replies(1, 200).empty());
    ASSERT_TRUE(udp->Send(Packet(0xFF01, 1, 0)).ok());
    EXPECT_EQ(udp_replies(2, 5000), c.want);
  }
}

// A restart that takes time: the connection that sent 'K' is dropped after the reply, and boot
// packets go unanswered until the restart is over. Then duplicated and late replies.
TEST(BootLoaderTest, RestartTimeDuplicatedAndLateReplies) {
  Options o;
  o.address = "127.0.70.90";
  o.identity.hw_type = 0xFF01;
  o.boot_options.restart_ms = 3000;
  Simulator sim(o);
  ASSERT_TRUE(sim.Start().ok());
  std::unique_ptr<net::TcpStream> s;
  ASSERT_TRUE(net::TcpStream::Connect("127.0.70.90", kDefaultPort, 1000, &s).ok());
  ASSERT_TRUE(s->SendAll(Bytes{0x55, 'K', 0x00, 0x00, 0x00}, net::DeadlineIn(1000)).ok());
  uint8_t buf[64];
  size_t got = 0;
  net::RecvResult r;
  while ((r = s->Recv(buf, net::DeadlineIn(2000))).state == net::RecvState::kData) got += r.count;
  EXPECT_EQ(got, 7u);  // the reply to 'K', then the connection closes
  EXPECT_EQ(r.state, net::RecvState::kClosed);
  EXPECT_TRUE(sim.InBootLoader());

  std::unique_ptr<net::UdpSocket> u;
  ASSERT_TRUE(net::UdpSocket::Open("127.0.70.90", 0, "127.0.70.90", 50002, &u).ok());
  EXPECT_FALSE(UdpExchange(*u, Packet(0xFF01, 3, 0), 200).arrived);
  bool ready = false;
  for (int i = 0; i < 20 && !ready; ++i) ready = UdpExchange(*u, Packet(0xFF01, 3, 0), 500).arrived;
  ASSERT_TRUE(ready);
  sim.ClearBootRequests();

  sim.InjectBootFault({.command = 5, .duplicate = true});
  EXPECT_EQ(UdpExchange(*u, Packet(0xFF01, 5, 0)).header.command, 5);
  EXPECT_EQ(UdpExchange(*u, Packet(0xFF01, 3, 0)).header.command, 5);  // the second copy
  EXPECT_EQ(UdpExchange(*u, Packet(0xFF01, 1, 0)).header.command, 3);  // one behind from here

  // A late reply leaves the next request answered first.
  sim.InjectBootFault({.command = 3, .late_ms = 300});
  EXPECT_EQ(UdpExchange(*u, Packet(0xFF01, 3, 0)).header.command, 1);  // still one behind
  Bytes block(boot::kBlockSize, 0x11);
  EXPECT_EQ(UdpExchange(*u, Packet(0xFF01, 2, 0x8000, block)).header.command, 2);
  // A packet of another type goes unanswered: what arrives is the late reply.
  EXPECT_EQ(UdpExchange(*u, Packet(0xFF04, 5, 0), 2000).header.command, 3);
  EXPECT_EQ(sim.BootRequests().size(), 5u);
}

}  // namespace
}  // namespace zk::sim
