// The driver's boot extensions through the exports of libJ2534zk.so, against zksim's boot
// loader on the device's own TCP connection. Each test uses addresses of its own in 127.0.14.x.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "devicelink/frame.h"
#include "j2534/j2534.h"
#include "sim/sim.h"
#include "tests/driver/sim_fixture.h"

namespace zk::driver::testing {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kImageSize = 0x70000;
constexpr uint32_t Code(int negative) { return static_cast<uint32_t>(negative); }

// What the progress callback received (a plain C function, as applications pass it).
std::vector<int> g_progress;
extern "C" void RecordProgress(int percent) { g_progress.push_back(percent); }

Bytes Image(uint32_t version) {
  Bytes image(kImageSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 10));
  link::PutU32(image.data() + 0x100, version);
  return image;
}

std::vector<int> AllProgressValues() {
  std::vector<int> want;
  for (int k = 0; k < 448; ++k) want.push_back(k * 100 / 448);
  return want;
}

// A simulated adapter and the driver's device opened on it.
class DriverBootTest : public ::testing::Test {
 protected:
  // Opens the device on a new zksim at `ip` and, when `boot`, restarts it into its boot loader.
  void Open(const std::string& ip, uint16_t hw = 0xFF04, bool boot = true) {
    WriteSettings(tmp_.path() / "zentrik.json", ip, 0);
    sim::Options o;
    o.address = ip;
    o.identity.hw_type = hw;
    sim_ = std::make_unique<sim::Simulator>(o);
    net::NetStatus started = sim_->Start();
    ASSERT_TRUE(started.ok()) << started.text;
    ASSERT_EQ(PassThruOpen(nullptr, &id_), STATUS_NOERROR);
    if (boot) {
      ASSERT_EQ(StartBoot(id_), STATUS_NOERROR);
      ASSERT_TRUE(sim_->InBootLoader());
    }
    g_progress.clear();
  }
  void TearDown() override {
    if (sim_) (void)PassThruClose(id_);
  }
  // The boot requests once there are `n` (packets sent without waiting for their reply reach
  // the simulator a little later), or after 5 s.
  std::vector<sim::BootRequest> AwaitBootRequests(size_t n) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<sim::BootRequest> r = sim_->BootRequests();
    while (r.size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      r = sim_->BootRequests();
    }
    return r;
  }
  std::vector<uint16_t> Commands() const {
    std::vector<uint16_t> out;
    for (const sim::BootRequest& r : sim_->BootRequests()) out.push_back(r.command);
    return out;
  }

  TempDir tmp_;
  std::unique_ptr<sim::Simulator> sim_;
  uint32_t id_ = 0;
};

TEST_F(DriverBootTest, StartBootIsZeroEvenWithoutAnswer) {
  Open("127.0.14.1", 0xFF04, false);
  sim_->InjectFault({.letter = 'K', .drop = true});
  EXPECT_EQ(StartBoot(id_), STATUS_NOERROR);
  EXPECT_TRUE(sim_->InBootLoader());
  uint32_t first = 0, second = 0;
  EXPECT_EQ(BootAbout(id_, 0xFF04, &first, &second), STATUS_NOERROR);
  EXPECT_EQ(first, 0x00020001u);
  EXPECT_EQ(second, 100001u);
  EXPECT_EQ(BootAbout(id_, 0xFF04, nullptr, &second), ERR_NULL_PARAMETER);
  EXPECT_EQ(BootAbout(id_, 0xFF04, &first, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(BootWriteFlash(id_, 0xFF04, nullptr, RecordProgress), ERR_NULL_PARAMETER);
  Bytes image = Image(1);
  // A type the boot loader cannot have: refused before a single packet.
  EXPECT_EQ(BootWriteFlash(id_, 0xFF06, image.data(), RecordProgress), Code(-98));
  EXPECT_EQ(BootWriteFlash(id_, 0xFF00, image.data(), RecordProgress), Code(-98));
  EXPECT_EQ(sim_->BootRequests().size(), 2u);
  EXPECT_TRUE(g_progress.empty());
}

TEST_F(DriverBootTest, FailedRepliesGiveTheirCodes) {
  struct Case {
    const char* name;
    sim::BootFault fault;
    uint32_t want;
    size_t packets;
  } cases[] = {
      {"wrong checksum", {.command = 3, .times = 3, .bad_checksum = true}, Code(-68), 3},
      {"another device type", {.command = 3, .times = 3, .reply_dev_type = 0xFF01}, Code(-70), 3},
      {"status 8", {.command = 3, .status = 8}, Code(-93), 1},
      {"one wrong checksum", {.command = 3, .bad_checksum = true}, STATUS_NOERROR, 3},
      // Pieces far enough apart that each receive gets one of them: the reply is put together.
      {"header in two pieces", {.command = 3, .split = 9, .split_gap_ms = 300}, STATUS_NOERROR, 2},
      // Every piece comes well within the time-out, but the whole reply (22 bytes) does not:
      // the time-out bounds the reply, not each receive.
      {"one byte every 250 ms",
       {.command = 3, .times = 3, .split = 1, .split_gap_ms = 250},
       Code(-70),
       3},
      {"connection closed", {.command = 3, .close = true}, Code(-71), 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open("127.0.14." + std::to_string(10 + n++));
    sim_->InjectBootFault(c.fault);
    uint32_t first = 0, second = 0;
    EXPECT_EQ(BootAbout(id_, 0xFF04, &first, &second), c.want);
    EXPECT_EQ(AwaitBootRequests(c.packets).size(), c.packets);
    EXPECT_EQ(PassThruClose(id_), STATUS_NOERROR);
    sim_ = nullptr;
  }
}

TEST_F(DriverBootTest, WritesAFullImageAndTheNewFirmwareStarts) {
  Open("127.0.14.2");
  Bytes image = Image(0x00030405);
  ASSERT_EQ(BootWriteFlash(id_, 0xFF04, image.data(), RecordProgress), STATUS_NOERROR);
  EXPECT_EQ(g_progress, AllProgressValues());
  std::vector<sim::BootRequest> r = sim_->BootRequests();
  ASSERT_EQ(r.size(), 1u + 450);  // identification, then 450 packets without a repeat
  EXPECT_EQ(r[0].command, 3);
  EXPECT_EQ(r[1].command, 1);
  for (uint32_t k = 0; k < 448; ++k) {
    ASSERT_EQ(r[2 + k].command, 2);
    ASSERT_EQ(r[2 + k].address, 0x8000 + 1024 * k);
  }
  EXPECT_EQ(r[450].command, 9);
  EXPECT_TRUE(sim_->Flash() == image);

  ASSERT_EQ(PassThruClose(id_), STATUS_NOERROR);
  ASSERT_EQ(PassThruOpen(nullptr, &id_), STATUS_NOERROR);
  char fw[80], dll[80], api[80];
  ASSERT_EQ(PassThruReadVersion(id_, fw, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(fw, "FW:197637;HW:0000FF04;SN:100001");  // 0x00030405
}

TEST_F(DriverBootTest, Status13AcceptsABlockAndAReplyForAnotherAddressIsSkipped) {
  Bytes image = Image(7);
  Open("127.0.14.3");
  sim_->InjectBootFault({.command = 2, .address = 0x8800, .status = 13});
  EXPECT_EQ(BootWriteFlash(id_, 0xFF04, image.data(), RecordProgress), STATUS_NOERROR);
  EXPECT_EQ(g_progress.size(), 448u);
  EXPECT_TRUE(sim_->Flash() == image);
  ASSERT_EQ(PassThruClose(id_), STATUS_NOERROR);

  // A reply with another address answers another request: it is skipped, and the block is
  // sent again once the time-out has passed.
  Open("127.0.14.4");
  sim_->InjectBootFault({.command = 2, .address = 0x8800, .status = 13, .reply_address = 0x8800});
  EXPECT_EQ(BootWriteFlash(id_, 0xFF04, image.data(), RecordProgress), STATUS_NOERROR);
  EXPECT_EQ(g_progress.size(), 448u);
  EXPECT_TRUE(sim_->Flash() == image);
  EXPECT_EQ(Commands().size(), 1u + 451);
  ASSERT_EQ(PassThruClose(id_), STATUS_NOERROR);

  Open("127.0.14.5");
  sim_->InjectBootFault({.command = 2, .address = 0x8800, .status = 8});
  EXPECT_EQ(BootWriteFlash(id_, 0xFF04, image.data(), RecordProgress), Code(-93));
  EXPECT_EQ(Commands(), (std::vector<uint16_t>{3, 1, 2, 2, 2}));
}

// Types 0xFF01 to 0xFF03 only send command 9: no reply is awaited.
TEST_F(DriverBootTest, StartIsOnlySentForTheUdpTypes) {
  Open("127.0.14.6", 0xFF01);
  sim_->InjectBootFault({.command = 9, .drop = true});
  Bytes image = Image(0x0A000001);
  EXPECT_EQ(BootWriteFlash(id_, 0xFF01, image.data(), nullptr), STATUS_NOERROR);
  std::vector<sim::BootRequest> r = AwaitBootRequests(451);
  ASSERT_EQ(r.size(), 451u);
  EXPECT_EQ(r.back().command, 9);
  EXPECT_TRUE(sim_->Flash() == image);
  EXPECT_EQ(sim_->FirmwareVersion(), 0x0A000001u);
}

// BootAbout takes the reply to its own command only.
TEST_F(DriverBootTest, BootAboutSkipsAReplyToAnotherCommand) {
  Open("127.0.70.10");
  // Command 3 answered as if it were command 5, then the one reply for command 5 duplicated.
  sim_->InjectBootFault({.command = 3, .reply_command = 5});
  sim_->InjectBootFault({.command = 5, .duplicate = true});
  uint32_t first = 0, second = 0;
  EXPECT_EQ(BootAbout(id_, 0xFF04, &first, &second), STATUS_NOERROR);
  EXPECT_EQ(first, 0x00020001u);  // not the serial number
  EXPECT_EQ(second, 100001u);
  EXPECT_EQ(Commands(), (std::vector<uint16_t>{3, 3, 5}));
  // The stray second reply to command 5 answers neither the next command 3 nor command 5.
  first = second = 0;
  EXPECT_EQ(BootAbout(id_, 0xFF04, &first, &second), STATUS_NOERROR);
  EXPECT_EQ(first, 0x00020001u);
  EXPECT_EQ(second, 100001u);
}

// A whole-image write with boot faults, and what it must end in.
struct WriteCase {
  const char* name;
  uint16_t type;
  std::vector<sim::BootFault> faults;
  uint32_t want;
  size_t progress_calls;
};

constexpr uint32_t kLastBlock = 0x8000 + 447 * 1024;

// Runs each case on a new adapter at 127.0.70.(first + index). A write ends either in success
// with the flash equal to the image and command 9 sent, or in its failure code with no command 9
// (the boot loader still answers afterwards) and a progress call for each block accepted.
class DriverWriteFaultTest : public DriverBootTest {
 protected:
  void Run(const std::vector<WriteCase>& cases, int first) {
    int n = first;
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(c.name);
      Open("127.0.70." + std::to_string(n++), c.type);
      for (const sim::BootFault& f : c.faults) sim_->InjectBootFault(f);
      uint32_t version = 0x0B000000u + static_cast<uint32_t>(n);
      Bytes image = Image(version);
      EXPECT_EQ(BootWriteFlash(id_, c.type, image.data(), RecordProgress), c.want);
      EXPECT_EQ(g_progress.size(), c.progress_calls);
      if (c.want == STATUS_NOERROR) {
        ASSERT_EQ(AwaitBootRequests(Commands().size() + 1).back().command, 9);
        EXPECT_TRUE(sim_->Flash() == image);
        EXPECT_EQ(sim_->FirmwareVersion(), version);
      } else {
        // Behind any command 9 the driver had sent, this request would find no boot loader
        // (unless the connection is gone: then nothing can follow).
        sim_->ClearBootFaults();
        bool closed = std::any_of(c.faults.begin(), c.faults.end(),
                                  [](const sim::BootFault& f) { return f.close; });
        uint32_t id = 0, serial = 0;
        if (!closed) {
          EXPECT_EQ(BootAbout(id_, c.type, &id, &serial), STATUS_NOERROR);
        }
        EXPECT_TRUE(sim_->InBootLoader());
        std::vector<uint16_t> commands = Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), 9), 0);
      }
      EXPECT_EQ(PassThruClose(id_), STATUS_NOERROR);
      sim_ = nullptr;
    }
  }
};

TEST_F(DriverWriteFaultTest, ABlockNotAcceptedStopsTheWrite) {
  Run(
      {
          {"block 0 answered twice, block 447 refused (TCP type)",
           0xFF04,
           {{.command = 2, .address = 0x8000, .duplicate = true},
            {.command = 2, .address = kLastBlock, .status = 8}},
           Code(-93),
           447},
          {"block 0 answered twice, block 447 refused (UDP type)",
           0xFF01,
           {{.command = 2, .address = 0x8000, .duplicate = true},
            {.command = 2, .address = kLastBlock, .status = 8}},
           Code(-93),
           447},
          {"block 7 refused",
           0xFF01,
           {{.command = 2, .address = 0x9C00, .status = 9}},
           Code(-92),
           7},
          {"block 100 never answered",
           0xFF01,
           {{.command = 2, .address = 0x8000 + 100 * 1024, .times = 3, .drop = true}},
           Code(-70),
           100},
          {"connection closed at block 200",
           0xFF01,
           {{.command = 2, .address = 0x8000 + 200 * 1024, .close = true}},
           Code(-71),
           200},
      },
      20);
}

TEST_F(DriverWriteFaultTest, RepliesToOtherRequestsAreSkipped) {
  Run(
      {
          {"every block answered twice",
           0xFF04,
           {{.command = 2, .times = 448, .duplicate = true}},
           STATUS_NOERROR,
           448},
          {"block 3 in pieces after a duplicated block 2",
           0xFF01,
           {{.command = 2, .address = 0x8800, .duplicate = true},
            {.command = 2, .address = 0x8C00, .split = 5, .split_gap_ms = 20}},
           STATUS_NOERROR,
           448},
          {"block 5 answered for another address",
           0xFF04,
           {{.command = 2, .address = 0x9400, .reply_address = 0x9000}},
           STATUS_NOERROR,
           448},
          {"block 5 answered as another command",
           0xFF01,
           {{.command = 2, .address = 0x9400, .reply_command = 1}},
           STATUS_NOERROR,
           448},
          {"block 5 answered late, after the answer to its second sending",
           0xFF04,
           {{.command = 2, .address = 0x9400, .held = sim::HeldReply::kAfterNext}},
           STATUS_NOERROR,
           448},
      },
      40);
}

}  // namespace
}  // namespace zk::driver::testing
