#include "platform/settings.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zk::settings {
namespace {

// Each test works in a fresh directory; ZENTRIK_PASSTHRU_CONFIG names a file in it, so the
// real ~/.passthru is never read or written.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zk_settings_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    path_ = dir_ + "/zentrik.json";
    setenv("ZENTRIK_PASSTHRU_CONFIG", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZENTRIK_PASSTHRU_CONFIG");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Names in the test directory, sorted.
  std::vector<std::string> Entries(const std::string& dir) const {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<Store> OpenRead() {
    std::unique_ptr<Store> store;
    EXPECT_EQ(Store::OpenForRead(&store), 0);
    return store;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(SettingsTest, MissingFileIsEnoent) {
  std::unique_ptr<Store> store;
  EXPECT_EQ(Store::OpenForRead(&store), ENOENT);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{});  // reading creates nothing
}

TEST_F(SettingsTest, ReadsStringsAndNumbers) {
  Write(R"({"NAME": "Zentrik", "DeviceIp": "127.0.9.30", "Debug": 1,
            "LogsDirectory": "/var/tmp/zk logs", "lng": "de", "Max": 4294967295, "Zero": 0})");
  std::unique_ptr<Store> store = OpenRead();
  ASSERT_NE(store, nullptr);
  std::string text;
  ASSERT_TRUE(store->GetString("DeviceIp", &text));
  EXPECT_EQ(text, "127.0.9.30");
  ASSERT_TRUE(store->GetString("LogsDirectory", &text));
  EXPECT_EQ(text, "/var/tmp/zk logs");
  ASSERT_TRUE(store->GetString("lng", &text));
  EXPECT_EQ(text, "de");
  uint32_t n = 7;
  ASSERT_TRUE(store->GetDword("Debug", &n));
  EXPECT_EQ(n, 1u);
  ASSERT_TRUE(store->GetDword("Max", &n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
  ASSERT_TRUE(store->GetDword("Zero", &n));
  EXPECT_EQ(n, 0u);
}

TEST_F(SettingsTest, WrongTypesAndMissingNamesAreNotRead) {
  Write(R"({"DeviceIp": 3232235779, "Debug": "1", "Negative": -1, "Fraction": 1.5,
            "Big": 4294967296, "Flag": true, "Null": null, "List": ["a"], "Obj": {"a": 1}})");
  std::unique_ptr<Store> store = OpenRead();
  ASSERT_NE(store, nullptr);
  std::string text = "unchanged";
  uint32_t n = 42;
  EXPECT_FALSE(store->GetString("DeviceIp", &text));
  EXPECT_FALSE(store->GetDword("Debug", &n));
  for (const char* name : {"Negative", "Fraction", "Big", "Flag", "Null", "List", "Obj"}) {
    EXPECT_FALSE(store->GetDword(name, &n)) << name;
    EXPECT_FALSE(store->GetString(name, &text)) << name;
  }
  EXPECT_FALSE(store->GetString("LogsDirectory", &text));
  EXPECT_FALSE(store->GetDword("debug", &n));  // names are case-sensitive
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(n, 42u);
}

TEST_F(SettingsTest, InvalidOrUnreadableFileIsAnError) {
  for (const char* text :
       {"", "{", "{\"DeviceIp\": \"1.2.3.4\",}", "[1, 2]", "\"text\"", "null", "{} trailing"}) {
    Write(text);
    std::unique_ptr<Store> store;
    EXPECT_EQ(Store::OpenForRead(&store), EINVAL) << text;
    EXPECT_EQ(store, nullptr);
  }
  // A directory where the file should be cannot be read.
  setenv("ZENTRIK_PASSTHRU_CONFIG", dir_.c_str(), 1);
  std::unique_ptr<Store> store;
  EXPECT_EQ(Store::OpenForRead(&store), EISDIR);
  EXPECT_EQ(store, nullptr);
}

TEST_F(SettingsTest, WithoutTheVariableTheFileIsInHome) {
  unsetenv("ZENTRIK_PASSTHRU_CONFIG");
  const char* old_home = getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", dir_.c_str(), 1);
  ASSERT_EQ(mkdir((dir_ + "/.passthru").c_str(), 0755), 0);
  std::ofstream(dir_ + "/.passthru/zentrik.json") << R"({"DeviceIp": "127.0.9.31"})";
  std::unique_ptr<Store> store;
  int error = Store::OpenForRead(&store);
  if (old_home) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  ASSERT_EQ(error, 0);
  std::string text;
  ASSERT_TRUE(store->GetString("DeviceIp", &text));
  EXPECT_EQ(text, "127.0.9.31");
}

TEST_F(SettingsTest, OpenForWriteCreatesTheFileAndItsDirectories) {
  std::string path = dir_ + "/a/b/zentrik.json";
  setenv("ZENTRIK_PASSTHRU_CONFIG", path.c_str(), 1);
  std::unique_ptr<WritableStore> store;
  bool created = false;
  ASSERT_EQ(WritableStore::OpenForWrite(&store, &created), 0);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(Read(path), "{}\n");
  ASSERT_EQ(store->SetString("DeviceIp", "127.0.9.32"), 0);
  ASSERT_EQ(store->SetDword("Debug", 1), 0);
  EXPECT_EQ(Read(path), "{\n  \"DeviceIp\": \"127.0.9.32\",\n  \"Debug\": 1\n}\n");
  EXPECT_EQ(Entries(dir_ + "/a/b"), std::vector<std::string>{"zentrik.json"});  // no temp files

  store.reset();
  ASSERT_EQ(WritableStore::OpenForWrite(&store, &created), 0);
  EXPECT_FALSE(created);
  std::string text;
  ASSERT_TRUE(store->GetString("DeviceIp", &text));
  EXPECT_EQ(text, "127.0.9.32");
}

TEST_F(SettingsTest, SettersKeepOtherValuesAndReplaceTheirOwn) {
  Write(R"({"NAME": "Zentrik", "CAN": true, "DeviceIp": "192.0.2.1", "Debug": 0})");
  std::unique_ptr<WritableStore> store;
  bool created = true;
  ASSERT_EQ(WritableStore::OpenForWrite(&store, &created), 0);
  EXPECT_FALSE(created);
  ASSERT_EQ(store->SetString("DeviceIp", "127.0.9.33"), 0);
  ASSERT_EQ(store->SetDword("Debug", 4294967295u), 0);
  ASSERT_EQ(store->SetString("LogsDirectory", "/tmp/zk"), 0);
  ASSERT_EQ(store->SetString("lng", "en"), 0);
  EXPECT_EQ(Read(path_),
            "{\n  \"NAME\": \"Zentrik\",\n  \"CAN\": true,\n  \"DeviceIp\": \"127.0.9.33\",\n"
            "  \"Debug\": 4294967295,\n  \"LogsDirectory\": \"/tmp/zk\",\n  \"lng\": \"en\"\n}\n");

  // A value that JSON cannot hold fails and changes nothing.
  EXPECT_EQ(store->SetString("LogsDirectory", std::string("/tmp/\xff")), EINVAL);
  std::unique_ptr<Store> reread = OpenRead();
  ASSERT_NE(reread, nullptr);
  std::string text;
  ASSERT_TRUE(reread->GetString("LogsDirectory", &text));
  EXPECT_EQ(text, "/tmp/zk");
  ASSERT_TRUE(store->GetString("LogsDirectory", &text));
  EXPECT_EQ(text, "/tmp/zk");
  uint32_t n = 0;
  ASSERT_TRUE(reread->GetDword("Debug", &n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
}

TEST_F(SettingsTest, OpenForWriteLeavesAnInvalidFileAlone) {
  Write("{\"DeviceIp\": ");
  std::unique_ptr<WritableStore> store;
  bool created = true;
  EXPECT_EQ(WritableStore::OpenForWrite(&store, &created), EINVAL);
  EXPECT_EQ(store, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(Read(path_), "{\"DeviceIp\": ");
}

TEST_F(SettingsTest, HasTellsMissingFromWrongTypeAndSetBoolWritesBooleans) {
  Write(R"({"Debug": "1", "Flag": true, "Null": null})");
  std::unique_ptr<WritableStore> store;
  bool created = true;
  ASSERT_EQ(WritableStore::OpenForWrite(&store, &created), 0);
  EXPECT_FALSE(created);
  EXPECT_TRUE(store->Has("Debug"));
  EXPECT_TRUE(store->Has("Flag"));
  EXPECT_TRUE(store->Has("Null"));
  EXPECT_FALSE(store->Has("Missing"));
  EXPECT_FALSE(store->Has("debug"));  // names are case-sensitive

  EXPECT_EQ(store->SetBool("CAN", true), 0);
  EXPECT_EQ(store->SetBool("SCI_A_ENGINE", false), 0);
  EXPECT_EQ(Read(path_),
            "{\n  \"Debug\": \"1\",\n  \"Flag\": true,\n  \"Null\": null,\n  \"CAN\": true,\n"
            "  \"SCI_A_ENGINE\": false\n}\n");
  uint32_t n = 42;
  EXPECT_FALSE(store->GetDword("CAN", &n));  // a boolean is not a number
  EXPECT_EQ(n, 42u);
}

}  // namespace
}  // namespace zk::settings
