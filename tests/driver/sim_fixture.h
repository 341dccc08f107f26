// Shared by the driver's integration tests: a settings file of the test's own and a zksim on
// the test's own loopback address.
#ifndef ZK_TESTS_DRIVER_SIM_FIXTURE_H_
#define ZK_TESTS_DRIVER_SIM_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sim/sim.h"

namespace zk::driver::testing {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("zk_driver_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Points ZENTRIK_PASSTHRU_CONFIG at `file` and writes the driver's settings there. An empty
// `logs` leaves LogsDirectory out.
inline void WriteSettings(const std::filesystem::path& file, const std::string& device_ip,
                          int debug, const std::string& logs = {}) {
  setenv("ZENTRIK_PASSTHRU_CONFIG", file.c_str(), 1);
  std::ofstream out(file);
  out << "{\"NAME\": \"Zentrik\", \"DeviceIp\": \"" << device_ip << "\", \"Debug\": " << debug;
  if (!logs.empty()) out << ", \"LogsDirectory\": \"" << logs << "\"";
  out << "}\n";
}

// A started simulator on `address`, port 53983.
inline std::unique_ptr<sim::Simulator> StartSim(const std::string& address) {
  sim::Options options;
  options.address = address;
  auto simulator = std::make_unique<sim::Simulator>(options);
  net::NetStatus started = simulator->Start();
  EXPECT_TRUE(started.ok()) << started.text;
  return simulator;
}

}  // namespace zk::driver::testing

#endif  // ZK_TESTS_DRIVER_SIM_FIXTURE_H_
