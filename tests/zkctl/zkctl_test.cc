// zkctl end to end: the built binary against a zksim of each test's own on 127.0.13.x, with a
// settings file of the test's own, in text and in JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/sim.h"
#include "tests/zkctl/tool_process.h"
#include "tests/zkctl/zkctl_fixture.h"

namespace zk::ctl::testing {
namespace {

TEST_F(ZkctlTest, InfoInTextFromTheStoredDeviceIp) {
  StartSim("127.0.13.1", Identity(0xFF01, 0x01020304, 1234, 11800));
  ToolRun r = Zkctl({"info"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* line : {"adapter         127.0.13.1:53983\n", "mode            firmware\n",
                           "hardware type   0xFF01\n", "firmware        0x01020304 (16909060)\n",
                           "serial number   1234 (ZK1234)\n", "battery         11.80 V\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  EXPECT_EQ(Letters(), "TILJU");  // handshake, versions, status, battery, close notice
}

TEST_F(ZkctlTest, InfoInJsonAtHost) {
  StartSim("127.0.13.2", Identity(0xFF04, 0x00030001, 100042, 12600));
  WriteSettings({{"DeviceIp", "127.0.13.99"}});  // --host wins over it
  json doc = Document(Zkctl({"--host", "127.0.13.2", "info", "--json"}));
  EXPECT_EQ(doc["command"], "info");
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["host"], "127.0.13.2:53983");
  EXPECT_EQ(doc["mode"], "firmware");
  EXPECT_EQ(doc["hardware_type"], 0xFF04);
  EXPECT_EQ(doc["firmware_version"], 0x00030001);
  EXPECT_EQ(doc["serial_number"], 100042);
  EXPECT_EQ(doc["serial_text"], "S100042");
  EXPECT_EQ(doc["battery_mv"], 12600);
  EXPECT_EQ(doc["status"]["battery_mv"], 12600);
  EXPECT_TRUE(doc["status"]["tp"].is_number());
  EXPECT_TRUE(doc["status"]["memory"].is_number());
}

TEST_F(ZkctlTest, InfoOfAnAdapterThatIsNotThereExitsThree) {
  WriteSettings({{"DeviceIp", "127.0.13.3"}});  // nothing listens there
  ToolRun text = Zkctl({"info"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.out, "");
  EXPECT_NE(text.err.find("adapter 127.0.13.3:53983 did not answer within 2 s: check the address"),
            std::string::npos)
      << text.err;
  ToolRun js = Zkctl({"--json", "-q", "info"});
  EXPECT_EQ(js.exit_code, 3);
  json doc = Document(js);
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["exit_code"], 3);
  EXPECT_NE(doc["error"].get<std::string>().find("127.0.13.3:53983"), std::string::npos);
}

TEST_F(ZkctlTest, SetIpConfirmedStoresOnlyWithStore) {
  StartSim("127.0.13.4");
  ToolRun r = Zkctl({"set-ip", "192.168.7.20"}, "y\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Change the address of adapter 127.0.13.4:53983 to 192.168.7.20? [y/N]"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("reach it with: zkctl --host 192.168.7.20 info"), std::string::npos);
  EXPECT_EQ(sim_->AppliedAddress(), (std::vector<uint8_t>{192, 168, 7, 20}));
  EXPECT_EQ(ReadSettings()["DeviceIp"], "127.0.13.4");

  json doc = Document(Zkctl({"set-ip", "--yes", "--store", "--json", "10.1.2.3"}));
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["new_address"], "10.1.2.3");
  EXPECT_EQ(doc["stored"], true);
  EXPECT_EQ(doc["host"], "127.0.13.4:53983");
  EXPECT_EQ(sim_->AppliedAddress(), (std::vector<uint8_t>{10, 1, 2, 3}));
  json settings = ReadSettings();
  EXPECT_EQ(settings["DeviceIp"], "10.1.2.3");
  EXPECT_EQ(settings["FUNCTION_LIB"], J2534_LIB);  // the rest of the file stays
}

// Refused before any traffic: an address the adapter cannot take, or no confirmation.
TEST_F(ZkctlTest, SetIpInvalidOrUnconfirmedSendsNothing) {
  StartSim("127.0.13.5");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"set-ip", "--yes", "10.0.0.0"}, "", 2, "'10.0.0.0' is not an address the adapter can take"},
      {{"set-ip", "--yes", "192.168.1.255"}, "", 2, "is not an address the adapter can take"},
      {{"set-ip", "--yes", "192.168.1"}, "", 2, "is not an address the adapter can take"},
      {{"set-ip", "--yes", "224.1.1.1"}, "", 2, "is not an address the adapter can take"},
      {{"set-ip", "192.168.1.20"}, "n\n", 1, "not confirmed; nothing was changed"},
      {{"set-ip", "192.168.1.20"}, "", 1, "not confirmed; nothing was changed"},
      {{"set-ip", "--json", "192.168.1.20"}, "no\n", 1, "not confirmed"},
  };
  for (const Case& c : cases) {
    ToolRun r = Zkctl(c.args, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(sim_->ConnectionsAccepted(), 0);
  EXPECT_EQ(sim_->AppliedAddress(), std::nullopt);
}

// The engine ECU's broadcast, unasked, through the registered driver library.
TEST_F(ZkctlTest, MonitorPrintsCountFramesThenDisconnects) {
  StartSim("127.0.13.6");
  ToolRun r = Zkctl({"monitor", "--count", "3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    // time stamp, ID, length, data: "   0.100123  00000316   8  0D 48 00 01 00 00 00 00"
    EXPECT_NE(line.find("  00000316   8  0D 48 00 "), std::string::npos) << line;
  }
  EXPECT_EQ(n, 3) << r.out;
  EXPECT_NE(r.err.find("3 frame(s) received"), std::string::npos) << r.err;
  std::string letters = Letters();
  EXPECT_EQ(letters.substr(letters.size() - 2), "BU");  // disconnect, close notice
}

TEST_F(ZkctlTest, MonitorJsonLinesWithFilterAndLib) {
  StartSim("127.0.13.7");
  WriteSettings({{"DeviceIp", "127.0.13.7"}});  // nothing registered: --lib names the driver
  ToolRun r = Zkctl({"monitor", "--json", "--lib", J2534_LIB, "--filter", "316/7FF", "--count", "2",
                     "--protocol", "CAN", "--baud", "250000"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<json> frames;
  while (std::getline(lines, line)) frames.push_back(json::parse(line, nullptr, false));
  ASSERT_EQ(frames.size(), 2u) << r.out;
  for (const json& f : frames) {
    ASSERT_FALSE(f.is_discarded());
    EXPECT_EQ(f["id"], 0x316);
    EXPECT_EQ(f["length"], 8);
    EXPECT_EQ(f["data"].get<std::string>().substr(0, 9), "0D 48 00 ");
    EXPECT_EQ(f["flags"], json::array());
    EXPECT_TRUE(f["timestamp_us"].is_number());
  }
  EXPECT_LT(frames[0]["timestamp_us"], frames[1]["timestamp_us"]);
  // The pass filter sent: type 1, 4 bytes; mask 000007FF, pattern 00000316 in 12-byte fields.
  std::vector<uint8_t> mask = {0, 0, 0x07, 0xFF}, pattern = {0, 0, 0x03, 0x16};
  bool filter_sent = false;
  for (const sim::Request& q : sim_->Requests()) {
    const std::vector<uint8_t>& p = q.payload;
    filter_sent |= q.letter == 'G' && p.size() == 40 && p[4] == 1 && p[5] == 4 &&
                   std::equal(mask.begin(), mask.end(), p.begin() + 16) &&
                   std::equal(pattern.begin(), pattern.end(), p.begin() + 28);
  }
  EXPECT_TRUE(filter_sent);
}

TEST_F(ZkctlTest, MonitorStopsCleanlyOnCtrlC) {
  StartSim("127.0.13.8");
  ToolProcess p(scratch_, "monitor");
  ASSERT_TRUE(p.Start({ZKCTL_BIN, "monitor"}, Env()));
  ASSERT_TRUE(p.WaitForLines(2, 30000)) << p.err();
  p.Interrupt();
  EXPECT_EQ(p.Wait(), 0) << p.err();
  EXPECT_NE(p.err().find("stopped by Ctrl-C"), std::string::npos) << p.err();
  std::string letters = Letters();
  EXPECT_EQ(letters.substr(letters.size() - 2), "BU");
}

TEST_F(ZkctlTest, MonitorWithoutAUsableLibrary) {
  WriteSettings({{"DeviceIp", "127.0.13.9"}});
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"monitor"}, 2, "no J2534 driver library is registered (FUNCTION_LIB in the settings)"},
      {{"monitor", "--lib", (scratch_ / "none.so").string()}, 4, "cannot load the driver library"},
      {{"--host", "127.0.13.9", "monitor", "--lib", J2534_LIB}, 2, "--host does not apply"},
      {{"monitor", "--lib", J2534_LIB, "--filter", "7G8"}, 2, "--filter 7G8 is not ID/MASK"},
      {{"monitor", "--lib", J2534_LIB, "--protocol", "ISO15765"}, 2, "ISO15765 needs one --filter"},
  };
  for (const Case& c : cases) {
    ToolRun r = Zkctl(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Every tool: --help prints usage and exits 0; an unknown option is named, exit 2.
TEST(ToolUsageTest, HelpAndUnknownOptions) {
  std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("zk_zkctl_usage_" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::map<std::string, std::string> env = {
      {"ZENTRIK_PASSTHRU_CONFIG", (scratch / "none.json").string()}};
  for (const char* tool : {ZKCTL_BIN, ZKSIM_BIN, ZKPROBE_BIN, ZKOBD_BIN}) {
    ToolRun help = RunTool(scratch, {tool, "--help"}, env);
    EXPECT_EQ(help.exit_code, 0) << tool << ": " << help.err;
    EXPECT_NE(help.out.find("Usage: "), std::string::npos) << tool << ": " << help.out;
    ToolRun bogus = RunTool(scratch, {tool, "--bogus"}, env);
    EXPECT_EQ(bogus.exit_code, 2) << tool;
    EXPECT_NE(bogus.err.find("--bogus"), std::string::npos) << tool << ": " << bogus.err;
    EXPECT_EQ(bogus.out, "") << tool;
  }
  for (const char* sub : {"info", "set-ip", "monitor"}) {
    ToolRun help = RunTool(scratch, {ZKCTL_BIN, sub, "--help"}, env);
    EXPECT_EQ(help.exit_code, 0) << sub;
    EXPECT_NE(help.out.find(std::string("Usage: zkctl ") + sub), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("3  adapter not reachable or timed out"), std::string::npos);
  }
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } usage_errors[] = {
      {{ZKCTL_BIN}, "A subcommand is required"},
      {{ZKCTL_BIN, "set-ip"}, "NEW is required"},
      {{ZKCTL_BIN, "--host", "adapter.local", "info"}, "--host adapter.local is not an IPv4"},
      {{ZKCTL_BIN, "monitor", "--baud", "0"}, "--baud: 0 is not a number above 0"},
      {{ZKCTL_BIN, "monitor", "--count", "-1"}, "--count: -1 is not a number of 0 or above"},
      {{ZKCTL_BIN, "serve", "--queue", "x"}, "--queue: x is not a number above 0"},
      {{ZKCTL_BIN, "monitor", "--protocol", "J1850"}, "--protocol: J1850 not in {CAN,ISO15765}"},
      {{ZKSIM_BIN, "--port", "70000"}, "--port"},
      {{ZKSIM_BIN, "--listen"}, "--listen"},
      {{ZKPROBE_BIN, "--port", "x"}, "--port"},
  };
  for (const Case& c : usage_errors) {
    ToolRun r = RunTool(scratch, c.argv, env);
    EXPECT_EQ(r.exit_code, 2) << c.argv.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Nothing registered and no LIBRARY: zkobd says what to give.
  ToolRun unregistered = RunTool(scratch, {ZKOBD_BIN}, env);
  EXPECT_EQ(unregistered.exit_code, 1);
  EXPECT_NE(
      unregistered.err.find("no J2534 device named Zentrik is registered: give the library's path"),
      std::string::npos)
      << unregistered.err;
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace zk::ctl::testing
