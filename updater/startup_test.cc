#include "updater/startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "updater/testing.h"

namespace zk::updater {
namespace {

TEST(StartupTest, CommandLine) {
  struct Case {
    std::vector<const char*> args;
    int status;
    bool local;
    std::string out;  // a text that standard output must hold
    std::string err;  // a text that standard error must hold
  };
  const Case cases[] = {
      {{}, -1, false, "", ""},
      {{"-local"}, -1, true, "", ""},
      {{"--local"}, -1, true, "", ""},
      {{"-h"}, 0, false, "Local activate server", ""},
      {{"--help"}, 0, false, "--local", ""},
      {{"-x"}, 2, false, "", "-x"},
      {{"-lokal"}, 2, false, "", "--lokal"},
      {{"extra"}, 2, false, "", "extra"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"zkupdater"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Options options;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &options, out, err),
              c.status);
    EXPECT_EQ(options.local, c.local);
    if (c.out.empty()) {
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_NE(out.str().find(c.out), std::string::npos) << out.str();
    }
    if (c.err.empty()) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
      // The usage follows the parser's message.
      EXPECT_NE(err.str().find("Local activate server"), std::string::npos) << err.str();
    }
  }
}

TEST(StartupTest, DownloadAddress) {
  EXPECT_EQ(DownloadURLFormat(true), "http://localhost:42602/getbin.cgi?sn=%v&hw=%v");
  EXPECT_EQ(DownloadURLFormat(false),
            std::string("https://") + ZK_UPDATE_SERVER + "/getbin.cgi?sn=%v&hw=%v");
}

TEST(StartupTest, StateFromTheStore) {
  testing::MemoryData data;
  ASSERT_TRUE(data.LngSet("ru").ok());
  ASSERT_TRUE(data.IPSet("127.0.12.9").ok());
  ASSERT_TRUE(data.LogDirSet("/var/log/zk").ok());
  ASSERT_TRUE(data.DebugSet(true).ok());
  State state;
  LoadState(data, &state);
  EXPECT_EQ(state.curLng.Get(), "ru");
  EXPECT_EQ(state.deviceIP.Get(), "127.0.12.9");
  EXPECT_EQ(state.logDir.Get(), "/var/log/zk");
  EXPECT_TRUE(state.debugOn.Get());
}

TEST(StartupTest, StateFallsBackWhenTheStoreFails) {
  testing::MemoryData data;
  ASSERT_TRUE(data.LngSet("ru").ok());
  ASSERT_TRUE(data.DebugSet(true).ok());
  data.fail = true;
  State state;
  state.logDir.Set("/before");
  state.debugOn.Set(true);
  LoadState(data, &state);
  EXPECT_EQ(state.curLng.Get(), "en");
  EXPECT_EQ(state.deviceIP.Get(), "192.168.1.3");
  EXPECT_EQ(state.logDir.Get(), "");
  EXPECT_FALSE(state.debugOn.Get());
}

}  // namespace
}  // namespace zk::updater
