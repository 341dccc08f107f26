// The fixture of the zkctl end-to-end tests: a scratch directory and settings file of each
// test's own, a zksim on the test's address, and the built zkctl run as a child process.
#ifndef ZK_TESTS_ZKCTL_ZKCTL_FIXTURE_H_
#define ZK_TESTS_ZKCTL_ZKCTL_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/sim.h"
#include "tests/zkctl/tool_process.h"

namespace zk::ctl::testing {

using nlohmann::json;

class ZkctlTest : public ::testing::Test {
 protected:
  ZkctlTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = std::filesystem::temp_directory_path() /
               ("zk_zkctl_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
    settings_ = scratch_ / "zentrik.json";
  }
  ~ZkctlTest() override {
    if (sim_) sim_->Stop();
    std::filesystem::remove_all(scratch_);
  }

  // A zksim on `address`; the settings file names it as DeviceIp and registers the driver.
  void StartSim(const std::string& address, sim::Options options = {}) {
    options.address = address;
    sim_ = std::make_unique<sim::Simulator>(options);
    net::NetStatus st = sim_->Start();
    ASSERT_TRUE(st.ok()) << address << ": " << st.text;
    WriteSettings({{"NAME", "Zentrik"}, {"DeviceIp", address}, {"FUNCTION_LIB", J2534_LIB}});
  }
  void WriteSettings(const json& doc) { std::ofstream(settings_) << doc.dump() << "\n"; }
  json ReadSettings() const { return json::parse(std::ifstream(settings_)); }

  ToolRun Zkctl(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {ZKCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(scratch_, argv, Env(), input);
  }
  std::map<std::string, std::string> Env() const {
    return {{"ZENTRIK_PASSTHRU_CONFIG", settings_.string()}};
  }
  // The letters of the requests the simulator received, in order.
  std::string Letters() const {
    std::string s;
    for (const sim::Request& r : sim_->Requests()) s += static_cast<char>(r.letter);
    return s;
  }

  std::filesystem::path scratch_, settings_;
  std::unique_ptr<sim::Simulator> sim_;
};

// Parses the one JSON document a command prints.
inline json Document(const ToolRun& r) {
  json doc = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.out;
  return doc;
}

inline sim::Options Identity(uint16_t hw, uint32_t fw, uint32_t sn, uint32_t mv) {
  sim::Options o;
  o.identity = {hw, fw, sn};
  o.battery_mv = mv;
  return o;
}

}  // namespace zk::ctl::testing

#endif  // ZK_TESTS_ZKCTL_ZKCTL_FIXTURE_H_
