#include "updater/params.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zk::updater {
namespace {

// Each test has a settings file of its own (ZENTRIK_PASSTHRU_CONFIG), never ~/.passthru.
class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zk_params_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    path_ = dir_ + "/sub/zentrik.json";
    setenv("ZENTRIK_PASSTHRU_CONFIG", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZENTRIK_PASSTHRU_CONFIG");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void Write(const std::string& text) const {
    std::filesystem::create_directories(dir_ + "/sub");
    std::ofstream(path_, std::ios::binary) << text;
  }

  std::unique_ptr<IData> Open() {
    std::unique_ptr<IData> data;
    Error error = NewData(kPaths, &data);
    EXPECT_TRUE(error.ok()) << error.text();
    return data;
  }

  const RegistrationPaths kPaths = {.config_application = "/opt/zk/bin/zkupdater",
                                    .function_library = "/opt/zk/bin/libJ2534zk.so"};
  std::string dir_;
  std::string path_;
};

const char kRegistration[] =
    "{\n"
    "  \"CONFIG_APPLICATION\": \"/opt/zk/bin/zkupdater\",\n"
    "  \"FUNCTION_LIB\": \"/opt/zk/bin/libJ2534zk.so\",\n"
    "  \"NAME\": \"Zentrik\",\n"
    "  \"VENDOR\": \"Lorvane\",\n"
    "  \"CAN\": true,\n"
    "  \"ISO14230\": true,\n"
    "  \"ISO15765\": true,\n"
    "  \"ISO9141\": true,\n"
    "  \"J1850PWM\": true,\n"
    "  \"J1850VPW\": true,\n"
    "  \"SCI_A_ENGINE\": false,\n"
    "  \"SCI_A_TRANS\": false,\n"
    "  \"SCI_B_ENGINE\": false,\n"
    "  \"SCI_B_TRANS\": false,\n"
    "  \"DeviceIp\": \"192.168.1.3\"\n"
    "}\n";

TEST_F(ParamsTest, FirstRunRegistersAndReadsTheDefaults) {
  std::unique_ptr<IData> data = Open();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Read(), kRegistration);

  std::string text;
  ASSERT_TRUE(data->IPGet(&text).ok());
  EXPECT_EQ(text, "192.168.1.3");
  ASSERT_TRUE(data->LngGet(&text).ok());
  EXPECT_EQ(text, "en");
  ASSERT_TRUE(data->LogDirGet(&text).ok());
  EXPECT_EQ(text, std::filesystem::temp_directory_path().string());
  bool debug = true;
  ASSERT_TRUE(data->DebugGet(&debug).ok());
  EXPECT_FALSE(debug);
  EXPECT_TRUE(data->Save().ok());
  EXPECT_TRUE(data->Close().ok());
}

TEST_F(ParamsTest, SecondRunRewritesNothingAndShowsTheUsersChanges) {
  {
    std::unique_ptr<IData> data = Open();
    ASSERT_TRUE(data->IPSet("127.0.10.1").ok());
    ASSERT_TRUE(data->LngSet("de").ok());
    ASSERT_TRUE(data->DebugSet(true).ok());
    ASSERT_TRUE(data->LogDirSet("/var/tmp/zk logs").ok());
    ASSERT_TRUE(data->Close().ok());
  }
  const std::string before = Read();
  EXPECT_NE(before.find("\"Debug\": 1"), std::string::npos);

  // Started from elsewhere this time: the registration is still left alone.
  std::unique_ptr<IData> data;
  ASSERT_TRUE(NewData({.config_application = "/elsewhere/zkupdater",
                       .function_library = "/elsewhere/libJ2534zk.so"},
                      &data)
                  .ok());
  EXPECT_EQ(Read(), before);
  std::string text;
  ASSERT_TRUE(data->IPGet(&text).ok());
  EXPECT_EQ(text, "127.0.10.1");
  ASSERT_TRUE(data->LngGet(&text).ok());
  EXPECT_EQ(text, "de");
  ASSERT_TRUE(data->LogDirGet(&text).ok());
  EXPECT_EQ(text, "/var/tmp/zk logs");
  bool debug = false;
  ASSERT_TRUE(data->DebugGet(&debug).ok());
  EXPECT_TRUE(debug);
}

// zkctl (or a person's editor) stores a value while the updater runs: the updater's next change
// of another value keeps it.
TEST_F(ParamsTest, AChangeInTheUpdaterKeepsValuesStoredMeanwhile) {
  std::unique_ptr<IData> updater = Open();
  std::unique_ptr<IData> zkctl = Open();
  ASSERT_TRUE(zkctl->IPSet("127.0.73.4").ok());
  ASSERT_TRUE(zkctl->LogDirSet("/var/tmp/zk from zkctl").ok());
  ASSERT_TRUE(updater->LngSet("da").ok());
  ASSERT_TRUE(updater->DebugSet(true).ok());

  std::unique_ptr<IData> reread = Open();
  std::string text;
  ASSERT_TRUE(reread->IPGet(&text).ok());
  EXPECT_EQ(text, "127.0.73.4");
  ASSERT_TRUE(reread->LogDirGet(&text).ok());
  EXPECT_EQ(text, "/var/tmp/zk from zkctl");
  ASSERT_TRUE(reread->LngGet(&text).ok());
  EXPECT_EQ(text, "da");
  bool debug = false;
  ASSERT_TRUE(reread->DebugGet(&debug).ok());
  EXPECT_TRUE(debug);
}

TEST_F(ParamsTest, DeletedStoreRegistersAgain) {
  Open().reset();
  std::filesystem::remove(path_);
  Open().reset();
  EXPECT_EQ(Read(), kRegistration);
}

// What each getter makes of a stored value: missing values give the defaults, values of the
// wrong type are errors that leave the output alone.
TEST_F(ParamsTest, GettersTellMissingFromWrongType) {
  struct Case {
    const char* json;
    const char* getter;
    bool ok;
    std::string value;  // "true"/"false" for DebugGet
  };
  const Case cases[] = {
      {R"({"Debug": 5})", "Debug", true, "true"},
      {R"({"Debug": 0})", "Debug", true, "false"},
      {R"({})", "Debug", true, "false"},
      {R"({"Debug": "1"})", "Debug", false, "unchanged"},
      {R"({"Debug": true})", "Debug", false, "unchanged"},
      {R"({"Debug": -1})", "Debug", false, "unchanged"},
      {R"({})", "DeviceIp", true, "192.168.1.3"},
      {R"({"DeviceIp": "127.0.10.2"})", "DeviceIp", true, "127.0.10.2"},
      {R"({"DeviceIp": 3})", "DeviceIp", false, "unchanged"},
      {R"({})", "lng", true, "en"},
      {R"({"lng": "ru"})", "lng", true, "ru"},
      {R"({"lng": null})", "lng", false, "unchanged"},
      {R"({})", "LogsDirectory", true, std::filesystem::temp_directory_path().string()},
      {R"({"LogsDirectory": ""})", "LogsDirectory", true, ""},
      {R"({"LogsDirectory": ["/tmp"]})", "LogsDirectory", false, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.getter) + " in " + c.json);
    Write(c.json);
    std::unique_ptr<IData> data = Open();
    std::string text = "unchanged";
    Error error;
    std::string name = c.getter;
    if (name == "Debug") {
      bool on = false;
      bool before = on;
      error = data->DebugGet(&on);
      text = error.ok() ? (on ? "true" : "false") : (on == before ? "unchanged" : "changed");
    } else if (name == "DeviceIp") {
      error = data->IPGet(&text);
    } else if (name == "lng") {
      error = data->LngGet(&text);
    } else {
      error = data->LogDirGet(&text);
    }
    EXPECT_EQ(error.ok(), c.ok) << error.text();
    if (!c.ok) {
      EXPECT_EQ(error.text(), "value " + name + " has an unexpected type");
    }
    EXPECT_EQ(text, c.value);
    EXPECT_EQ(Read(), c.json);  // an existing store is never rewritten
  }
}

TEST_F(ParamsTest, UnopenableStoreStillGivesAStoreThatFails) {
  Write("{\"DeviceIp\": ");  // not a JSON object: the file is left as it is
  std::unique_ptr<IData> data;
  Error error = NewData(kPaths, &data);
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.text(), "Invalid argument");
  ASSERT_NE(data, nullptr);
  std::string text = "unchanged";
  bool on = true;
  EXPECT_EQ(data->IPGet(&text).text(), "the settings store is not open");
  EXPECT_EQ(data->LngGet(&text).text(), "the settings store is not open");
  EXPECT_EQ(data->LogDirGet(&text).text(), "the settings store is not open");
  EXPECT_EQ(data->DebugGet(&on).text(), "the settings store is not open");
  EXPECT_EQ(text, "unchanged");
  EXPECT_TRUE(on);
  EXPECT_FALSE(data->IPSet("127.0.10.3").ok());
  EXPECT_FALSE(data->LngSet("de").ok());
  EXPECT_FALSE(data->DebugSet(true).ok());
  EXPECT_FALSE(data->LogDirSet("/tmp").ok());
  EXPECT_TRUE(data->Save().ok());
  EXPECT_TRUE(data->Close().ok());
  EXPECT_EQ(Read(), "{\"DeviceIp\": ");
}

TEST_F(ParamsTest, ClosedStoreFails) {
  std::unique_ptr<IData> data = Open();
  ASSERT_TRUE(data->Close().ok());
  std::string text;
  EXPECT_EQ(data->IPGet(&text).text(), "the settings store is not open");
}

TEST(RegistrationPathsTest, ProgramAndLibraryBesideIt) {
  RegistrationPaths paths = DefaultRegistrationPaths("ignored");
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(paths.config_application, self.string());
  // The test program has no library beside it and none is installed on a build machine.
  EXPECT_EQ(paths.function_library, (self.parent_path() / "libJ2534zk.so").string());
}

}  // namespace
}  // namespace zk::updater
