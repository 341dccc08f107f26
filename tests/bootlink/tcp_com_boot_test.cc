// TTcpCom's boot-loader link against zksim's boot loader, over TCP (0xFF04) and UDP (0xFF01).
// Every test uses an address of its own in 127.0.16.x; the client's UDP socket binds that
// address too, so the fixed ports 50002 and 50003 never collide.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "bootlink/boot_packet.h"
#include "devicelink/names.h"
#include "devicelink/tcp_com.h"
#include "logging/lvlog.h"
#include "sim/sim.h"
#include "tests/devicelink/expect_status.h"

namespace zk::link {
namespace {

using Bytes = std::vector<uint8_t>;

using zk::testing::Expect;
using zk::testing::ExpectStatus;
using zk::testing::kOk;

const Expect kTcpTimeOut{8, "tcpBootCmd: TimeOut"};

// A firmware image whose version word (offset 0x100) is `version`.
Bytes Image(uint32_t version) {
  Bytes image(boot::kImageSize);
  uint32_t x = 12345;
  for (uint8_t& b : image) {
    x = x * 1103515245 + 12345;
    b = static_cast<uint8_t>(x >> 16);
  }
  PutU32(image.data() + 0x100, version);
  return image;
}

// Log lines without their time prefix.
class LineSink : public logging::ILogWriter {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> hold(mu_);
    lines_.emplace_back(line.substr(line.find(' ') + 1));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

std::vector<uint16_t> Commands(const std::vector<sim::BootRequest>& requests) {
  std::vector<uint16_t> out;
  for (const sim::BootRequest& r : requests) out.push_back(r.command);
  return out;
}

class TcpComBootTest : public ::testing::Test {
 protected:
  // A simulated adapter of hardware type `hw` on `ip`, in its boot loader when `boot`.
  void StartSim(const std::string& ip, uint16_t hw, bool boot = true) {
    sim::Options o;
    o.address = ip;
    o.identity.hw_type = hw;
    o.boot = boot;
    sim_ = std::make_unique<sim::Simulator>(o);
    net::NetStatus started = sim_->Start();
    ASSERT_TRUE(started.ok()) << started.text;
    com_.HostSet(ip);
    com_.BootUdpLocalSet(ip);
  }
  // Writes `image` and returns the progress values reported.
  std::vector<int> Write(const Bytes& image, const Expect& want) {
    std::vector<int> progress;
    ExpectStatus(com_.BootWriteFlash(image, [&](uint8_t p) { progress.push_back(p); }), want,
                 "BootWriteFlash");
    return progress;
  }
  // After the new application started: the framed protocol reports its version.
  void ExpectFirmwareVersion(uint32_t version) {
    ExpectStatus(com_.OpenCom({}), kOk, "OpenCom");
    uint32_t sw = 0, hw = 0, sn = 0;
    ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk, "ReadVersion");
    EXPECT_EQ(sw, version);
    ExpectStatus(com_.CloseCom(), kOk, "CloseCom");
  }

  std::unique_ptr<sim::Simulator> sim_;
  TTcpCom com_;
};

std::vector<int> AllProgressValues() {
  std::vector<int> want;
  for (int k = 0; k < 448; ++k) want.push_back(k * 100 / 448);
  return want;
}

TEST_F(TcpComBootTest, OpenRefusals) {
  StartSim("127.0.16.1", 0xFF04, false);
  ExpectStatus(com_.BootClose(), kOk, "nothing open");
  ExpectStatus(com_.BootOpen({}, 0xFF03), {26, "[26] J2534: Invalid DeviceID"}, "0xFF03");
  uint32_t first = 1, serial = 1;
  ExpectStatus(com_.BootAbout(&first, &serial), {26, "[26] J2534: Invalid DeviceID"});
  EXPECT_EQ(sim_->ConnectionsAccepted(), 0);
  // The framed connection must be closed first.
  ExpectStatus(com_.OpenCom({}), kOk, "OpenCom");
  ExpectStatus(com_.BootOpen({}, 0xFF04), {14, "[14] J2534: Device in use"}, "framed open");
  EXPECT_EQ(sim_->ConnectionsAccepted(), 1);
  ExpectStatus(com_.BootClose(), kOk);
  ExpectStatus(com_.BootOpen({}, 0xFF01), kOk, "UDP");
  ExpectStatus(com_.BootOpen({}, 0xFF02), {14, "[14] J2534: Device in use"}, "UDP again");
  ExpectStatus(com_.BootClose(), kOk);
}

TEST_F(TcpComBootTest, TcpReplyBehindStrayBytesOrAnotherCommandsReply) {
  StartSim("127.0.16.2", 0xFF04);
  ExpectStatus(com_.BootOpen({}, 0xFF04), kOk, "BootOpen");
  uint32_t first = 0, serial = 0;
  ExpectStatus(com_.BootAbout(&first, &serial), kOk, "plain");
  EXPECT_EQ(first, 0x00020001u);
  EXPECT_EQ(serial, 100001u);

  sim_->InjectBootFault({.command = 3, .garbage = {0x12, 0x34, 0x56}});
  sim_->InjectBootFault({.command = 5, .garbage = {0x04, 0xFF}});
  ExpectStatus(com_.BootAbout(&first, &serial), kOk, "stray bytes");
  EXPECT_EQ(serial, 100001u);

  // A reply for command 5 to a command 3 is passed over; the next attempt is answered.
  sim_->InjectBootFault({.command = 3, .reply_command = 5});
  sim_->ClearBootRequests();
  Bytes reply;
  ExpectStatus(com_.tcpBootCmd(3, 0, 0, {}, 300, &reply), kOk, "other command");
  EXPECT_EQ(reply, (Bytes{0x01, 0x00, 0x02, 0x00}));
  EXPECT_EQ(Commands(sim_->BootRequests()), (std::vector<uint16_t>{3, 3}));
}

TEST_F(TcpComBootTest, TcpChecksumAndStatusFailuresAreRetried) {
  StartSim("127.0.16.3", 0xFF04);
  ExpectStatus(com_.BootOpen({}, 0xFF04), kOk, "BootOpen");
  Bytes reply;
  // The receiver reports a boot status by name, with the reply's data.
  sim_->InjectBootFault({.command = 3, .status = 8});
  ExpectStatus(com_.tcpSendBootCmd(3, 0, 0, {}), kOk);
  ExpectStatus(com_.tcpRecivBootCmd(3, 0, 1000, &reply), {7, "BootSectorNotBlank"});
  EXPECT_EQ(reply.size(), 4u);

  struct Case {
    const char* name;
    sim::BootFault fault;
    Expect want;
    size_t requests;
  } cases[] = {
      {"one wrong checksum", {.command = 3, .bad_checksum = true}, kOk, 2},
      {"three wrong checksums", {.command = 3, .times = 3, .bad_checksum = true}, kTcpTimeOut, 3},
      {"status 8 three times", {.command = 3, .times = 3, .status = 8}, kTcpTimeOut, 3},
      {"three replies to another block",
       {.command = 2, .times = 3, .reply_address = 0x8000},
       kTcpTimeOut,
       3},
  };
  for (const Case& c : cases) {
    sim_->InjectBootFault(c.fault);
    sim_->ClearBootRequests();
    uint16_t command = c.fault.command;
    uint32_t address = command == 2 ? 0x8000 : 0;
    Bytes data(command == 2 ? boot::kBlockSize : 0);
    if (command == 2) ExpectStatus(com_.tcpBootCmd(1, 0, 0, {}, 1000, &reply), kOk);
    sim_->ClearBootRequests();
    ExpectStatus(com_.tcpBootCmd(command, address, 0, data, 300, &reply), c.want, c.name);
    EXPECT_EQ(sim_->BootRequests().size(), c.requests) << c.name;
  }
}

TEST_F(TcpComBootTest, UdpReportsStatusShortDatagramAndSilence) {
  StartSim("127.0.16.4", 0xFF01);
  ExpectStatus(com_.BootOpen({}, 0xFF01), kOk, "BootOpen");
  uint32_t first = 0, serial = 0;
  ExpectStatus(com_.BootAbout(&first, &serial), kOk);
  EXPECT_EQ(first, 0x00020001u);
  EXPECT_EQ(serial, 100001u);

  Bytes reply;
  const Expect status8{0x50F, "udpRecivBootCmd - Boot status: 05000008"};
  struct Case {
    const char* name;
    sim::BootFault fault;
    Expect want;
  } cases[] = {
      {"17 bytes", {.command = 3, .cut = 17}, {0x50F, "udpRecivBootCmd - Invalid head size"}},
      {"other type",
       {.command = 3, .reply_dev_type = 0xFF02},
       {0x50F, "udpRecivBootCmd - Invalid device type"}},
      {"other command",
       {.command = 3, .reply_command = 5},
       {0x50F, "udpRecivBootCmd - Other command"}},
      {"checksum", {.command = 3, .bad_checksum = true}, {0x50F, "udpRecivBootCmd - Invalid CRC"}},
      {"status 8", {.command = 3, .status = 8}, status8},
      {"no reply",
       {.command = 3, .drop = true},
       {8, TErrorJ2534::SetError(ERR_DEVICE_NOT_CONNECTED).D}},
  };
  for (const Case& c : cases) {
    sim_->InjectBootFault(c.fault);
    ExpectStatus(com_.udpSendBootCmd(3, 0, 0, {}), kOk, c.name);
    ExpectStatus(com_.udpRecivBootCmd(3, 0, 300, &reply), c.want, c.name);
  }
  // The exchange hands on the last attempt's status.
  sim_->InjectBootFault({.command = 3, .times = 3, .status = 8});
  sim_->ClearBootRequests();
  ExpectStatus(com_.BootAbout(&first, &serial), status8, "BootAbout");
  EXPECT_EQ(Commands(sim_->BootRequests()), (std::vector<uint16_t>{3, 3, 3}));
  ExpectStatus(com_.BootClose(), kOk);
}

TEST_F(TcpComBootTest, ImageSizeIsCheckedBeforeAnythingIsSent) {
  StartSim("127.0.16.5", 0xFF04);
  ExpectStatus(com_.BootOpen({}, 0xFF04), kOk, "BootOpen");
  for (size_t size : {boot::kImageSize - 1, boot::kImageSize + 1}) {
    Bytes image(size);
    EXPECT_TRUE(Write(image, {0x504, "Error KEY size"}).empty()) << size;
  }
  EXPECT_TRUE(sim_->BootRequests().empty());
}

// The whole road over TCP: StartBoot on the framed link, then the boot link, the image read back
// and the new version reported, with the log records.
TEST_F(TcpComBootTest, WritesAFullImageOverTcp) {
  StartSim("127.0.16.6", 0xFF04, false);
  LineSink sink;
  logging::TLvLogger logger;
  ASSERT_TRUE(logger.NewWriteBuffer(0, &sink).ok());
  com_.LoggerSet(&logger);
  ExpectStatus(com_.OpenCom({}), kOk, "OpenCom");
  ExpectStatus(com_.StartBoot(), kOk, "StartBoot");
  EXPECT_TRUE(sim_->InBootLoader());
  // The adapter restarts: nothing would answer the close notice.
  ExpectStatus(com_.BootClose(), kOk, "BootClose");

  ExpectStatus(com_.BootOpen({}, 0xFF04), kOk, "BootOpen");
  uint32_t first = 0, serial = 0;
  ExpectStatus(com_.BootAbout(&first, &serial), kOk, "BootAbout");
  Bytes image = Image(0x00050607);
  EXPECT_EQ(Write(image, kOk), AllProgressValues());
  ExpectStatus(com_.BootStartPrg(), kOk);
  ExpectStatus(com_.BootClose(), kOk, "BootClose");
  logger.Close();
  com_.LoggerSet(nullptr);

  std::vector<sim::BootRequest> r = sim_->BootRequests();
  ASSERT_EQ(r.size(), 2u + 1 + 448 + 1);
  EXPECT_EQ(r[2].command, 1);
  for (uint32_t k = 0; k < 448; ++k) {
    ASSERT_EQ(r[3 + k].command, 2) << k;
    ASSERT_EQ(r[3 + k].address, 0x8000 + 0x400 * k) << k;
    ASSERT_EQ(r[3 + k].length, 1024) << k;
  }
  EXPECT_EQ(r.back().command, 9);
  EXPECT_TRUE(sim_->Flash() == image);
  ExpectFirmwareVersion(0x00050607);

  std::vector<std::string> lines = sink.Lines();
  // On entry, after the blocks, on return (as the start), BootStartPrg, BootClose.
  std::vector<std::string> want = {
      CmdToString('T') + "  0ms",          CmdToString('K') + "  [1-9]\\d*ms",
      CmdToString(0xE1) + "  0ms",         CmdToString(0xE0) + "  0ms",
      CmdToString(0xE3) + "  [1-9]\\d*ms", CmdToString(0xE4) + "  0ms",
      CmdToString(0xE4) + "  0ms",         CmdToString(0xE2) + "  0ms",
      CmdToString(0xE2) + "  [1-9]\\d*ms", CmdToString(0xE2) + "  0ms",
      CmdToString(0xE1) + "  0ms",         "CLOG",
  };
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << i << ": " << lines[i];
  }
}

TEST_F(TcpComBootTest, WritesAFullImageOverUdpWithoutAReplyToTheStart) {
  StartSim("127.0.16.7", 0xFF01);
  sim_->InjectBootFault({.command = 9, .times = 3, .drop = true});
  ExpectStatus(com_.BootOpen({}, 0xFF01), kOk, "BootOpen");
  Bytes image = Image(0x00070809);
  EXPECT_EQ(Write(image, kOk), AllProgressValues());
  ExpectStatus(com_.BootClose(), kOk);
  std::vector<sim::BootRequest> r = sim_->BootRequests();
  ASSERT_EQ(r.size(), 1u + 448 + 1);  // the application started at the first command 9
  EXPECT_TRUE(r.back().udp);
  EXPECT_EQ(r.back().command, 9);
  EXPECT_TRUE(sim_->Flash() == image);
  ExpectFirmwareVersion(0x00070809);
}

TEST_F(TcpComBootTest, FailureAtTheThirdBlockStopsTheWrite) {
  StartSim("127.0.16.8", 0xFF04);
  sim_->InjectBootFault({.command = 2, .address = 0x8800, .times = 3, .status = 8});
  ExpectStatus(com_.BootOpen({}, 0xFF04), kOk, "BootOpen");
  EXPECT_EQ(Write(Image(1), kTcpTimeOut), (std::vector<int>{0, 0}));
  std::vector<uint16_t> want = {1, 2, 2, 2, 2, 2};
  EXPECT_EQ(Commands(sim_->BootRequests()), want);
  EXPECT_TRUE(sim_->InBootLoader());
}

// Whole-image writes with boot faults. Each ends either in success with the flash equal to the
// image and the blocks sent as often as `block_packets` says, or in its failure with no command 9.
struct WriteCase {
  const char* name;
  std::vector<sim::BootFault> faults;
  Expect want;
  size_t block_packets;  // block writes the adapter received
};

class TcpComWriteFaultTest : public TcpComBootTest {
 protected:
  // Each case on a new adapter of type `type` at 127.0.71.(first + index).
  void Run(uint16_t type, const std::vector<WriteCase>& cases, int first) {
    int n = first;
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(c.name);
      (void)com_.BootClose();
      StartSim("127.0.71." + std::to_string(n++), type);
      for (const sim::BootFault& f : c.faults) sim_->InjectBootFault(f);
      ExpectStatus(com_.BootOpen({}, type), kOk, "BootOpen");
      Bytes image = Image(0x0C000000u + static_cast<uint32_t>(n));
      std::vector<int> progress = Write(image, c.want);
      std::vector<uint16_t> commands = Commands(sim_->BootRequests());
      EXPECT_EQ(std::count(commands.begin(), commands.end(), 2), c.block_packets);
      if (c.want.code == 0) {
        EXPECT_EQ(progress, AllProgressValues());
        EXPECT_EQ(commands.back(), 9);
        EXPECT_TRUE(sim_->Flash() == image);
      } else {
        EXPECT_LT(progress.size(), 448u);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 9), 0);
        EXPECT_TRUE(sim_->InBootLoader());
      }
      (void)com_.BootClose();
      sim_ = nullptr;
    }
  }
};

constexpr uint32_t kLastBlock = 0x8000 + 447 * 1024;

TEST_F(TcpComWriteFaultTest, OverTcp) {
  Run(0xFF04,
      {
          {"block 0 answered twice, block 447 refused three times",
           {{.command = 2, .address = 0x8000, .duplicate = true},
            {.command = 2, .address = kLastBlock, .times = 3, .status = 8}},
           kTcpTimeOut,
           450},
          {"every block answered twice",
           {{.command = 2, .times = 448, .duplicate = true}},
           kOk,
           448},
          // The adapter busy past the 4 s a block is waited for: the block is sent again and
          // answered twice, the second reply arriving while the next block is awaited.
          {"block 5 answered once it was sent again",
           {{.command = 2, .address = 0x9400, .held = sim::HeldReply::kBeforeNext}},
           kOk,
           449},
          {"block 5 answered late, after the answer to its second sending",
           {{.command = 2, .address = 0x9400, .held = sim::HeldReply::kAfterNext}},
           kOk,
           449},
          {"block 5 answered for another address",
           {{.command = 2, .address = 0x9400, .reply_address = 0x9000}},
           kOk,
           449},
          {"connection closed at block 9",
           {{.command = 2, .address = 0xA400, .close = true}},
           kTcpTimeOut,
           10},
      },
      1);
}

TEST_F(TcpComWriteFaultTest, OverUdp) {
  const Expect status8{0x50F, "udpRecivBootCmd - Boot status: 05000008"};
  Run(0xFF01,
      {
          {"block 0 answered twice, block 447 refused three times",
           {{.command = 2, .address = 0x8000, .duplicate = true},
            {.command = 2, .address = kLastBlock, .times = 3, .status = 8}},
           status8,
           450},
          {"every block answered twice",
           {{.command = 2, .times = 448, .duplicate = true}},
           kOk,
           448},
          // As a busy adapter answers a block past its 10 s: the block is sent again and
          // answered twice; the second reply, arriving while the next block is awaited, is
          // passed over instead of failing each later attempt.
          {"block 5 answered once it was sent again",
           {{.command = 2, .address = 0x9400, .held = sim::HeldReply::kBeforeNext}},
           kOk,
           449},
          {"block 5 answered for another address",
           {{.command = 2, .address = 0x9400, .reply_address = 0x9000}},
           kOk,
           449},
      },
      20);
}

// The UDP receiver passes over replies to other requests within one wait; a datagram longer
// than the receive buffer is refused whole, never cut to a size that passes.
TEST_F(TcpComBootTest, UdpReceiverSkipsOtherRepliesAndRefusesLongDatagrams) {
  StartSim("127.0.71.40", 0xFF01);
  ExpectStatus(com_.BootOpen({}, 0xFF01), kOk, "BootOpen");
  Bytes reply;
  // Ahead of the reply to command 3 a reply to command 5; ahead of the reply to block 0x8000 the
  // reply to block 0x8400.
  Bytes other_command, other_block;
  ASSERT_TRUE(
      boot::EncodePacket({.dev_type = 0xFF01, .command = 5}, Bytes{9, 9, 9, 9}, &other_command));
  ASSERT_TRUE(
      boot::EncodePacket({.dev_type = 0xFF01, .command = 2, .address = 0x8800}, {}, &other_block));
  sim_->InjectBootFault({.command = 3, .garbage = other_command});
  ExpectStatus(com_.udpSendBootCmd(3, 0, 0, {}), kOk);
  ExpectStatus(com_.udpRecivBootCmd(3, 0, 1000, &reply), kOk, "after another command");
  EXPECT_EQ(reply, (Bytes{0x01, 0x00, 0x02, 0x00}));
  ExpectStatus(com_.udpBootCmd(1, 0, 0, {}, 1000, &reply), kOk, "begin");
  sim_->InjectBootFault({.command = 2, .garbage = other_block});
  ExpectStatus(com_.udpSendBootCmd(2, 0x8000, 0, Bytes(boot::kBlockSize)), kOk);
  ExpectStatus(com_.udpRecivBootCmd(2, 0x8000, 1000, &reply), kOk, "after another block");
  // A reply to command 3 with 1428 data bytes (the most a datagram may carry) and its checksum,
  // followed by 8 bytes more: its first 1446 bytes would pass every check.
  Bytes data(boot::kMaxDatagramData, 0xEE);
  Bytes oversized;
  ASSERT_TRUE(boot::EncodePacket({.dev_type = 0xFF01, .command = 3}, data, &oversized));
  oversized.resize(oversized.size() + 8, 0x11);
  sim_->InjectBootFault({.command = 3, .garbage = oversized});
  ExpectStatus(com_.udpSendBootCmd(3, 0, 0, {}), kOk);
  ExpectStatus(com_.udpRecivBootCmd(3, 0, 1000, &reply),
               {0x50F, "udpRecivBootCmd - Invalid packet size"});
  // The adapter's own reply follows it.
  ExpectStatus(com_.udpRecivBootCmd(3, 0, 1000, &reply), kOk);
  EXPECT_EQ(reply, (Bytes{0x01, 0x00, 0x02, 0x00}));
}

}  // namespace
}  // namespace zk::link
