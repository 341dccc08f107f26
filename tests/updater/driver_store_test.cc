// The driver reads what the updater's store writes: register, set the address through the
// store, open the driver against zksim at that address.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "j2534/j2534.h"
#include "sim/sim.h"
#include "updater/params.h"

namespace zk::updater {
namespace {

TEST(DriverReadsStoreTest, OpensTheAdapterAtTheStoredAddress) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zk_driver_store_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  setenv("ZENTRIK_PASSTHRU_CONFIG", (dir / "zentrik.json").c_str(), 1);

  std::unique_ptr<IData> data;
  ASSERT_TRUE(NewData(DefaultRegistrationPaths("zkupdater"), &data).ok());
  ASSERT_TRUE(data->IPSet("127.0.12.30").ok());
  ASSERT_TRUE(data->LogDirSet((dir / "logs").string()).ok());
  ASSERT_TRUE(data->DebugSet(true).ok());
  ASSERT_TRUE(data->Close().ok());

  sim::Options options;
  options.address = "127.0.12.30";
  sim::Simulator simulator(options);
  ASSERT_TRUE(simulator.Start().ok());

  uint32_t device = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(device), STATUS_NOERROR);
  // Debug on and the directory from the store: the driver wrote its trace file there.
  ASSERT_TRUE(std::filesystem::is_directory(dir / "logs"));
  EXPECT_FALSE(std::filesystem::is_empty(dir / "logs"));

  simulator.Stop();
  unsetenv("ZENTRIK_PASSTHRU_CONFIG");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zk::updater
