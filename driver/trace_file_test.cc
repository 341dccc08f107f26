#include "driver/trace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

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
  EXPECT_EQ(TraceFilePath("logs", when, 2), "logs/20241231_000709_2.log");
}

// The trace file's name is predictable, and the log directory may be one that others write to
// (/tmp): whatever already has the name, the trace goes to a new file of its own and nothing
// that was there is opened, truncated or written.
TEST_F(TraceDirectoryTest, ATraceNeverOpensAnExistingName) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mday = 1;
  const std::string dir = root_.string();
  const std::string victim = Path("victim");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;  // what waits at the first name
  };
  const Case cases[] = {
      {"link to a file", [&](const std::string& at) { fs::create_symlink(victim, at); }},
      {"dangling link", [&](const std::string& at) { fs::create_symlink(Path("made"), at); }},
      {"earlier trace", [](const std::string& at) { std::ofstream(at) << "earlier trace\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(victim) << "keep\n";
    const std::string first = TraceFilePath(dir, when);
    c.plant(first);
    const fs::file_status planted = fs::symlink_status(first);

    std::shared_ptr<TraceFile> file = CreateTraceFile(dir, when);
    ASSERT_NE(file, nullptr);
    file->Write("I trace\n");
    file.reset();

    EXPECT_EQ(ReadAll(TraceFilePath(dir, when, 1)), "I trace\n");
    EXPECT_EQ(ReadAll(victim), "keep\n");
    EXPECT_FALSE(fs::exists(Path("made")));
    EXPECT_EQ(fs::symlink_status(first).type(), planted.type());
  }
  EXPECT_EQ(ReadAll(TraceFilePath(dir, when)), "earlier trace\n");
}

// Two applications opening in the same second each get their trace.
TEST_F(TraceDirectoryTest, TwoOpensInOneSecondGetTwoFiles) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mday = 2;
  std::shared_ptr<TraceFile> first = CreateTraceFile(root_.string(), when);
  std::shared_ptr<TraceFile> second = CreateTraceFile(root_.string(), when);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->Write("I first\n");
  second->Write("I second\n");
  first.reset();
  second.reset();
  EXPECT_EQ(ReadAll(TraceFilePath(root_.string(), when)), "I first\n");
  EXPECT_EQ(ReadAll(TraceFilePath(root_.string(), when, 1)), "I second\n");
}

}  // namespace
}  // namespace zk::driver
