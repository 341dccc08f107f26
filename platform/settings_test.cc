#include "platform/settings.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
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
}

// Only a regular file of at most 1 MiB is read. Anything else is unreadable at once, for the
// reader and the writer alike, and is left as it was: a FIFO that nobody writes would block
// an open, a device or a huge file would fill memory.
TEST_F(SettingsTest, OnlyARegularFileUpTo1MiBIsRead) {
  const size_t kLimit = size_t{1} << 20;
  // A JSON object of exactly `size` bytes.
  auto object_of = [](size_t size) { return "{\"pad\": \"" + std::string(size - 11, 'x') + "\"}"; };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int error;
  };
  const Case cases[] = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, EINVAL},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, EINVAL},
      {"link to a device",
       [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, EINVAL},
      {"1 MiB and one byte",
       [&](const std::string& p) { std::ofstream(p) << object_of(kLimit + 1); }, EFBIG},
      {"exactly 1 MiB", [&](const std::string& p) { std::ofstream(p) << object_of(kLimit); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/" + c.name;
    c.make(path);
    setenv("ZENTRIK_PASSTHRU_CONFIG", path.c_str(), 1);
    std::unique_ptr<Store> store;
    EXPECT_EQ(Store::OpenForRead(&store), c.error);
    EXPECT_EQ(store == nullptr, c.error != 0);
    std::unique_ptr<WritableStore> writable;
    bool created = true;
    EXPECT_EQ(WritableStore::OpenForWrite(&writable, &created), c.error);
    EXPECT_FALSE(created);
    if (writable) {
      EXPECT_EQ(writable->SetString("DeviceIp", "127.0.73.1"), 0);
    }
  }
  struct stat link_status {};
  ASSERT_EQ(lstat((dir_ + "/link to a device").c_str(), &link_status), 0);
  EXPECT_TRUE(S_ISLNK(link_status.st_mode));
  EXPECT_EQ(Read(dir_ + "/1 MiB and one byte").size(), kLimit + 1);
}

// A settings file that is a symbolic link (for example into a shared configuration directory)
// is written through: the link stays, its target gets the value and keeps its mode.
TEST_F(SettingsTest, WritesThroughALinkAndKeepsTheMode) {
  ASSERT_EQ(mkdir((dir_ + "/shared").c_str(), 0700), 0);
  std::string target = dir_ + "/shared/zentrik.json";
  std::ofstream(target) << R"({"NAME": "Zentrik"})";
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink("shared/zentrik.json", path_.c_str()), 0);  // relative to the link

  std::unique_ptr<WritableStore> store;
  bool created = true;
  ASSERT_EQ(WritableStore::OpenForWrite(&store, &created), 0);
  EXPECT_FALSE(created);
  ASSERT_EQ(store->SetString("DeviceIp", "127.0.73.2"), 0);

  struct stat status {};
  ASSERT_EQ(lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(Read(target), "{\n  \"NAME\": \"Zentrik\",\n  \"DeviceIp\": \"127.0.73.2\"\n}\n");
  EXPECT_EQ(Entries(dir_ + "/shared"), std::vector<std::string>{"zentrik.json"});

  // A dangling link: the store is created where it points.
  ASSERT_EQ(unlink(target.c_str()), 0);
  store.reset();
  ASSERT_EQ(WritableStore::OpenForWrite(&store, &created), 0);
  EXPECT_TRUE(created);
  ASSERT_EQ(lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(Read(target), "{}\n");
}

// Each writer changes only the value it sets: a store opened before another program stored a
// value does not put back its old copy of it.
TEST_F(SettingsTest, AWriterKeepsValuesStoredByOthersSinceItOpened) {
  Write(R"({"DeviceIp": "192.0.2.1", "LogsDirectory": "/old"})");
  std::unique_ptr<WritableStore> updater, other;
  bool created = false;
  ASSERT_EQ(WritableStore::OpenForWrite(&updater, &created), 0);
  ASSERT_EQ(WritableStore::OpenForWrite(&other, &created), 0);
  ASSERT_EQ(other->SetString("DeviceIp", "127.0.73.3"), 0);
  ASSERT_EQ(updater->SetString("LogsDirectory", "/new"), 0);
  EXPECT_EQ(Read(path_), "{\n  \"DeviceIp\": \"127.0.73.3\",\n  \"LogsDirectory\": \"/new\"\n}\n");
  std::string text;
  ASSERT_TRUE(updater->GetString("DeviceIp", &text));  // the writer now sees the file's values
  EXPECT_EQ(text, "127.0.73.3");
}

// Two processes setting different values at the same time: every value of both survives.
TEST_F(SettingsTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  Write("{}");
  constexpr int kRounds = 200;
  // Sets `name` to 0 .. kRounds-1 in turn; true when every write succeeded.
  auto writer = [](const char* name) {
    std::unique_ptr<WritableStore> store;
    bool created = false;
    if (WritableStore::OpenForWrite(&store, &created) != 0) return false;
    for (uint32_t i = 0; i < kRounds; ++i) {
      if (store->SetDword(name, i) != 0) return false;
    }
    return true;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(writer("Child") ? 0 : 1);
  bool parent_ok = writer("Parent");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(parent_ok);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::unique_ptr<Store> store = OpenRead();
  ASSERT_NE(store, nullptr);
  for (const char* name : {"Child", "Parent"}) {
    uint32_t n = 0;
    EXPECT_TRUE(store->GetDword(name, &n)) << name;
    EXPECT_EQ(n, kRounds - 1u) << name;
  }
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"zentrik.json"});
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
