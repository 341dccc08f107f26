#include "driver/trace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zk::driver {
namespace {

namespace fs = std::filesystem;

class TraceDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("zk_trace_dir_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

TEST_F(TraceDirectoryTest, CreatesMissingParents) {
  ASSERT_TRUE(CreateTraceDirectory(Path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  EXPECT_TRUE(CreateTraceDirectory(Path("a/b/c")));  // an existing directory is fine
}

TEST_F(TraceDirectoryTest, RefusesFiles) {
  std::ofstream(Path("file")) << "x";
  EXPECT_FALSE(CreateTraceDirectory(Path("file")));
  EXPECT_FALSE(CreateTraceDirectory(Path("file/sub/deeper")));
}

TEST(TraceFilePathTest, NamesTheFileByLocalTime) {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;  // March
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  EXPECT_EQ(TraceFilePath("/var/log/zk", when), "/var/log/zk/20240305_140709.log");
  when.tm_mon = 11;
  when.tm_mday = 31;
  when.tm_hour = 0;
  EXPECT_EQ(TraceFilePath("logs", when), "logs/20241231_000709.log");
}

}  // namespace
}  // namespace zk::driver
