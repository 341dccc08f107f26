// The firmware workflow against zksim and the update server, each test on an address of its own
// in 127.0.61.x (the client's UDP boot socket binds that address too).
#include "updater/firmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "sim/update_server.h"

namespace zk::updater {
namespace {

class Lines {
 public:
  void Add(std::string_view line) {
    std::lock_guard<std::mutex> hold(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Get() const {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class FirmwareTest : public ::testing::Test {
 protected:
  // A simulated adapter at `ip`. `tcp_port` 0 leaves the adapter's TCP port unanswered (the sim
  // listens on a free port elsewhere), as a boot loader that speaks only UDP.
  void StartSim(const std::string& ip, uint16_t hw, uint32_t serial, bool boot,
                uint16_t tcp_port = 53983) {
    sim::Options o;
    o.address = ip;
    o.port = tcp_port;
    o.identity.hw_type = hw;
    o.identity.serial = serial;
    o.boot = boot;
    sim_ = std::make_unique<sim::Simulator>(o);
    net::NetStatus st = sim_->Start();
    ASSERT_TRUE(st.ok()) << st.text;
  }
  Workflow MakeWorkflow(const std::string& ip, std::string udp_local = "",
                        uint32_t no_progress_ms = 30000) {
    state_.deviceIP.Set(ip);
    state_.hwType.Set(kHwTypeS);
    WorkflowHooks hooks;
    hooks.log = [this](std::string_view line) { log_.Add(line); };
    hooks.progress = [this](int p) { progress_.push_back(p); };
    hooks.serial_known = [this] { ++known_; };
    WorkflowOptions options;
    options.boot_wait_ms = 100;
    options.http.no_progress_timeout_ms = no_progress_ms;
    options.boot_udp_local = udp_local.empty() ? ip : udp_local;
    return Workflow(&state_, hooks, options);
  }

  State state_;
  Lines log_;
  std::vector<int> progress_;
  int known_ = 0;
  std::unique_ptr<sim::Simulator> sim_;
};

TEST(SerialTextTest, PrefixByType) {
  EXPECT_EQ(SerialText(0xFF04, 100001), "S100001");
  EXPECT_EQ(SerialText(0xFF01, 1234), "ZK1234");
  EXPECT_EQ(SerialText(0xFF02, 1234), "");
}

TEST(ProgressThrottleTest, AtMostFiveTimesASecond) {
  using C = ProgressThrottle::Clock;
  C::time_point t0{};
  ProgressThrottle t(t0);
  EXPECT_FALSE(t.Due(t0 + std::chrono::milliseconds(200)));
  EXPECT_TRUE(t.Due(t0 + std::chrono::milliseconds(201)));
  EXPECT_FALSE(t.Due(t0 + std::chrono::milliseconds(350)));
  EXPECT_TRUE(t.Due(t0 + std::chrono::milliseconds(402)));
}

// ReadSN's paths: the normal firmware of either type, a boot loader over TCP, a UDP boot loader
// that leaves TCP unanswered, a UDP boot loader whose address also accepts TCP (a connection
// alone is no boot loader: found on the second try), and a firmware of an unknown type. Each
// row on an address of its own.
TEST_F(FirmwareTest, ReadSNPaths) {
  struct Case {
    const char* ip;
    uint16_t hw;
    uint32_t serial;
    bool boot;
    uint16_t tcp_port;
    const char* error;  // "" for success
    const char* sn;
    BootState state;
    uint16_t hw_type;
  };
  const Case cases[] = {
      {"127.0.61.1", 0xFF04, 100001, false, 53983, "", "S100001", BootState::kFirmware, kHwTypeS},
      {"127.0.61.8", 0xFF01, 1234, false, 53983, "", "ZK1234", BootState::kFirmware, kHwTypeZK},
      {"127.0.61.9", 0xFF04, 100002, true, 53983, "", "S100002", BootState::kBootLoader, kHwTypeS},
      {"127.0.61.2", 0xFF01, 1234, true, 0, "", "ZK1234", BootState::kBootLoader, kHwTypeZK},
      {"127.0.61.10", 0xFF01, 4321, true, 53983, "", "ZK4321", BootState::kBootLoader, kHwTypeZK},
      {"127.0.61.11", 0xFF02, 77, false, 53983, "invalid device type", "", BootState::kFirmware,
       kHwTypeS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ip);
    state_.deviceSN.Set("");
    state_.bootState.Set(BootState::kUnknown);
    StartSim(c.ip, c.hw, c.serial, c.boot, c.tcp_port);
    Workflow w = MakeWorkflow(c.ip);
    Error e = w.ReadSN({});
    EXPECT_EQ(e.text(), c.error);
    EXPECT_EQ(e.ok(), std::string(c.error).empty());
    EXPECT_EQ(state_.deviceSN.Get(), c.sn);
    EXPECT_EQ(state_.bootState.Get(), c.state);
    EXPECT_EQ(state_.hwType.Get(), c.hw_type);
    sim_.reset();
  }
}

// The boot loader is searched with the type the firmware reported first: a 0xFF01 adapter whose
// address also accepts TCP costs a TCP connection for the 0xFF04 try only when 0xFF04 comes first.
// (One connection is the framed link's OpenCom, which the boot loader does not answer.)
TEST_F(FirmwareTest, ReadSNSearchesTheReportedTypeFirst) {
  StartSim("127.0.61.12", 0xFF01, 555, true, 53983);
  Workflow w = MakeWorkflow("127.0.61.12");
  ASSERT_TRUE(w.ReadSN({}).ok());
  EXPECT_EQ(sim_->ConnectionsAccepted(), 2);
  state_.hwType.Set(kHwTypeZK);
  state_.deviceSN.Set("");
  ASSERT_TRUE(w.ReadSN({}).ok());
  EXPECT_EQ(state_.deviceSN.Get(), "ZK555");
  EXPECT_EQ(sim_->ConnectionsAccepted(), 3);
}

// Nothing at the address: the UDP link opens (it only binds) but no boot loader answers.
TEST_F(FirmwareTest, ReadSNWhenNoBootLoaderAnswers) {
  Workflow w = MakeWorkflow("127.0.61.13");
  Error e = w.ReadSN({});
  EXPECT_FALSE(e.ok());
  EXPECT_NE(e.text(), "time out connect to device");
  EXPECT_FALSE(e.text().empty());
  EXPECT_EQ(log_.Get(), std::vector<std::string>{"Error BootAbout 127.0.61.13\n"});
  EXPECT_EQ(state_.bootState.Get(), BootState::kUnknown);
  EXPECT_EQ(state_.hwType.Get(), kHwTypeS);
  EXPECT_EQ(state_.deviceSN.Get(), "");
}

TEST_F(FirmwareTest, ReadSNWhenNoBootLinkOpens) {
  // Nothing listens on 127.0.61.3 and the UDP link cannot be made from a local address that is
  // no address.
  Workflow w = MakeWorkflow("127.0.61.3", "no-address");
  Error e = w.ReadSN({});
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.text(), "time out connect to device");
  EXPECT_EQ(log_.Get(), std::vector<std::string>{"time out connect to device"});
  EXPECT_EQ(state_.bootState.Get(), BootState::kUnknown);
  EXPECT_EQ(state_.deviceSN.Get(), "");
}

TEST_F(FirmwareTest, UploadBeforeDownload) {
  Workflow w = MakeWorkflow("127.0.61.4");
  Error e = w.UpdateFirmware({});
  EXPECT_EQ(e.text(), "Download first");
  EXPECT_FALSE(e.ok());
}

class DownloadTest : public FirmwareTest {
 protected:
  void SetUp() override {
    sim::UpdateServerOptions o;
    o.address = "127.0.61.5";
    o.port = 0;
    server_ = std::make_unique<sim::UpdateServer>(o);
    net::NetStatus st = server_->Start();
    ASSERT_TRUE(st.ok()) << st.text;
    state_.downloadURLFormat.Set(server_->BaseUrl() + "/getbin.cgi?sn=%v&hw=%v");
  }
  std::unique_ptr<sim::UpdateServer> server_;
};

TEST_F(DownloadTest, SuccessReplacesImage) {
  Workflow w = MakeWorkflow("127.0.61.5");
  Error e = w.DownloadFirmWare("ZK1234");
  ASSERT_TRUE(e.ok()) << e.text();
  ASSERT_TRUE(state_.firmwareImage.Get());
  EXPECT_EQ(*state_.firmwareImage.Get(),
            sim::FirmwareImageFor("ZK1234", sim::kDefaultUpdateFirmware));
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(server_->Requests()[0].query, "sn=ZK1234&hw=73");
  EXPECT_EQ(log_.Get(), std::vector<std::string>{"Load bin from server: ZK1234"});
}

TEST_F(DownloadTest, FailuresKeepTheImage) {
  struct Case {
    sim::UpdateFailure failure;
    std::string error;
    std::string logged;
  };
  const Case cases[] = {
      {sim::UpdateFailure::kNotFound, "error data format: S7 Error 404",
       "error data format: S7 Error 404"},
      {sim::UpdateFailure::kNoDisposition, "error data format: S7 Error ",
       "Error data format: S7 Error "},
  };
  Workflow w = MakeWorkflow("127.0.61.5");
  ASSERT_TRUE(w.DownloadFirmWare("S7").ok());
  auto before = state_.firmwareImage.Get();
  for (const Case& c : cases) {
    server_->SetFailure(c.failure);
    Error e = w.DownloadFirmWare("S7");
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.text(), c.error);
    EXPECT_EQ(log_.Get().back(), c.logged);
    EXPECT_EQ(state_.firmwareImage.Get(), before);
  }
}

TEST_F(DownloadTest, StalledBodyIsAFailedRequest) {
  Workflow w = MakeWorkflow("127.0.61.5", "", 300);
  ASSERT_TRUE(w.DownloadFirmWare("S7").ok());
  auto before = state_.firmwareImage.Get();
  server_->SetFailure(sim::UpdateFailure::kStalledBody);
  Error e = w.DownloadFirmWare("S7");
  EXPECT_EQ(e.text(), "error get data from server");
  EXPECT_EQ(log_.Get().back().rfind("Error get data from server: S7 Error ", 0), 0u);
  EXPECT_EQ(state_.firmwareImage.Get(), before);
}

TEST_F(DownloadTest, RefusedAddressIsAFailedRequest) {
  state_.downloadURLFormat.Set("http://192.0.2.1/getbin.cgi?sn=%v&hw=%v");
  Workflow w = MakeWorkflow("127.0.61.5");
  Error e = w.DownloadFirmWare("S7");
  EXPECT_EQ(e.text(), "error get data from server");
  EXPECT_EQ(log_.Get().back().rfind("Error get data from server: S7 Error ", 0), 0u);
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(DownloadTest, UpdateWritesTheImageFromNormalFirmware) {
  StartSim("127.0.61.6", 0xFF04, 100001, false);
  Workflow w = MakeWorkflow("127.0.61.6");
  server_->SetFirmwareVersion(0x02030405);
  ASSERT_TRUE(w.DownloadFirmWare("S100001").ok());
  Error e = w.UpdateFirmware({});
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(known_, 1);
  EXPECT_EQ(state_.deviceSN.Get(), "S100001");
  EXPECT_EQ(sim_->FirmwareVersion(), 0x02030405u);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 100);
  std::vector<std::string> log = log_.Get();
  EXPECT_EQ(log.back(), "\nWrite finish OK");
  EXPECT_NE(std::find(log.begin(), log.end(), "Reboot device to boot"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Prepare to write"), log.end());
}

// An 0xFF01 adapter in its normal firmware: restarted, then its boot loader opened over UDP
// with the type the firmware reported.
TEST_F(DownloadTest, UpdateFromNormalFirmwareOfTheUdpType) {
  StartSim("127.0.61.14", 0xFF01, 4321, false);
  Workflow w = MakeWorkflow("127.0.61.14");
  server_->SetFirmwareVersion(0x02000007);
  ASSERT_TRUE(w.DownloadFirmWare("ZK4321").ok());
  Error e = w.UpdateFirmware({});
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(state_.deviceSN.Get(), "ZK4321");
  EXPECT_EQ(state_.hwType.Get(), kHwTypeZK);
  EXPECT_EQ(sim_->FirmwareVersion(), 0x02000007u);
  std::vector<sim::BootRequest> boot = sim_->BootRequests();
  ASSERT_FALSE(boot.empty());
  EXPECT_TRUE(
      std::all_of(boot.begin(), boot.end(), [](const sim::BootRequest& r) { return r.udp; }));
}

TEST_F(DownloadTest, UpdateThroughUdpBootLoader) {
  StartSim("127.0.61.7", 0xFF01, 1234, true, 0);
  Workflow w = MakeWorkflow("127.0.61.7");
  server_->SetFirmwareVersion(0x02000009);
  ASSERT_TRUE(w.DownloadFirmWare("ZK1234").ok());
  Error e = w.UpdateFirmware({});
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(state_.deviceSN.Get(), "ZK1234");
  EXPECT_EQ(sim_->FirmwareVersion(), 0x02000009u);
  std::vector<std::string> log = log_.Get();
  EXPECT_EQ(std::find(log.begin(), log.end(), "Reboot device to boot"), log.end());
}

// An image the boot loader cannot take is refused before the adapter is touched: no restart,
// the size check's own text, and the next upload of the same run still works.
TEST_F(DownloadTest, ImageOfAnotherSizeSendsNothing) {
  StartSim("127.0.70.1", 0xFF04, 100001, false);
  Workflow w = MakeWorkflow("127.0.70.1");
  ASSERT_TRUE(w.DownloadFirmWare("S100001").ok());
  std::shared_ptr<const std::vector<uint8_t>> good = state_.firmwareImage.Get();
  for (size_t size : {size_t{1000}, size_t{0x70000 - 1}, size_t{0x70000 + 1}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> wrong(*good);
    wrong.resize(size);
    state_.firmwareImage.Set(std::make_shared<const std::vector<uint8_t>>(std::move(wrong)));
    Error e = w.UpdateFirmware({});
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.text(), "Error KEY size");
    EXPECT_TRUE(sim_->Requests().empty());
    EXPECT_FALSE(sim_->InBootLoader());
  }
  state_.firmwareImage.Set(good);
  Error e = w.UpdateFirmware({});
  ASSERT_TRUE(e.ok()) << e.text();
  EXPECT_EQ(sim_->Flash(), *good);
}

}  // namespace
}  // namespace zk::updater
