// libJ2534zk.so as an application sees it: the exports against zksim.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <vector>

#include "j2534/j2534.h"
#include "tests/driver/sim_fixture.h"

namespace zk::driver::testing {
namespace {

namespace fs = std::filesystem;

// Every export that takes a handle, called with `handle` and harmless other arguments.
struct HandleExport {
  const char* name;
  std::function<uint32_t(uint32_t)> call;
};

std::vector<HandleExport> HandleExports() {
  static PASSTHRU_MSG msg{};
  static uint32_t out = 0;
  static char text[3][80];
  return {
      {"PassThruConnect", [](uint32_t h) { return PassThruConnect(h, CAN, 0, 500000, &out); }},
      {"PassThruDisconnect", [](uint32_t h) { return PassThruDisconnect(h); }},
      {"PassThruReadMsgs", [](uint32_t h) { return PassThruReadMsgs(h, &msg, &out, 0); }},
      {"PassThruWriteMsgs", [](uint32_t h) { return PassThruWriteMsgs(h, &msg, &out, 0); }},
      {"PassThruStartPeriodicMsg",
       [](uint32_t h) { return PassThruStartPeriodicMsg(h, &msg, &out, 100); }},
      {"PassThruStopPeriodicMsg", [](uint32_t h) { return PassThruStopPeriodicMsg(h, 1); }},
      {"PassThruStartMsgFilter",
       [](uint32_t h) {
         return PassThruStartMsgFilter(h, PASS_FILTER, &msg, &msg, nullptr, &out);
       }},
      {"PassThruStopMsgFilter", [](uint32_t h) { return PassThruStopMsgFilter(h, 1); }},
      {"PassThruSetProgrammingVoltage",
       [](uint32_t h) { return PassThruSetProgrammingVoltage(h, 12, VOLTAGE_OFF); }},
      {"PassThruReadVersion",
       [](uint32_t h) { return PassThruReadVersion(h, text[0], text[1], text[2]); }},
      {"PassThruIoctl", [](uint32_t h) { return PassThruIoctl(h, READ_VBATT, nullptr, &out); }},
      {"StartBoot", [](uint32_t h) { return StartBoot(h); }},
      {"BootAbout", [](uint32_t h) { return BootAbout(h, 0xFF04, &out, &out); }},
      {"BootWriteFlash", [](uint32_t h) { return BootWriteFlash(h, 0xFF04, nullptr, nullptr); }},
      {"PassThruClose", [](uint32_t h) { return PassThruClose(h); }},
  };
}

std::vector<fs::path> LogFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  return files;
}

TEST(DriverApiTest, OpenCheckAndCloseWithTraceFile) {
  TempDir tmp;
  fs::path logs = tmp.path() / "missing" / "parents" / "logs";
  WriteSettings(tmp.path() / "zentrik.json", "127.0.3.101", 1, logs.string());
  auto sim = StartSim("127.0.3.101");

  char text[80] = "x";
  ASSERT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
  EXPECT_STREQ(text, " ");

  ::testing::internal::CaptureStdout();
  uint32_t id = 0;
  ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR);
  EXPECT_EQ(id, 0u);
  std::printf("the application's own output\n");
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "the application's own output\n");

  // Out of range and free slot: refused before any traffic.
  struct Expect {
    uint32_t out_of_range;
    uint32_t free_slot;
  };
  const Expect kDeviceA{26, 26};
  const Expect kDeviceB{2, 8};
  const Expect kChannel{2, 8};
  const std::map<std::string, Expect> expected = {
      {"PassThruConnect", kDeviceA},     {"PassThruSetProgrammingVoltage", kDeviceB},
      {"PassThruReadVersion", kDeviceB}, {"StartBoot", kDeviceB},
      {"BootAbout", kDeviceB},           {"BootWriteFlash", kDeviceB},
  };
  for (const HandleExport& e : HandleExports()) {
    if (std::string(e.name) == "PassThruClose") continue;
    SCOPED_TRACE(e.name);
    auto it = expected.find(e.name);
    Expect x = it == expected.end() ? kChannel : it->second;
    bool channel = it == expected.end();
    EXPECT_EQ(e.call(channel ? 0x100000 : 16), x.out_of_range);
    EXPECT_EQ(e.call(channel ? 0x50000 : 5), x.free_slot);
  }
  EXPECT_EQ(PassThruClose(16), ERR_INVALID_DEVICE_ID);
  EXPECT_EQ(PassThruClose(5), ERR_INVALID_DEVICE_ID);
  ASSERT_EQ(PassThruClose(0), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(0), ERR_INVALID_DEVICE_ID);

  // The adapter saw the handshake and the close notice only.
  std::vector<sim::Request> requests = sim->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].letter, 'T');
  EXPECT_EQ(requests[0].counter, 0);
  EXPECT_TRUE(requests[0].payload.empty());
  EXPECT_EQ(requests[1].letter, 'U');
  EXPECT_EQ(requests[1].counter, 1);

  std::vector<fs::path> files = LogFiles(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex("20[0-9]{2}(0[1-9]|1[0-2])[0-3][0-9]_[0-2][0-9][0-5][0-9]"
                                          "[0-6][0-9]\\.log")))
      << files[0];
  std::string trace = std::regex_replace(ReadText(files[0]), std::regex("[0-9]+ ms"), "# ms");
  EXPECT_TRUE(
      trace.starts_with("I pt_lib open param: 127.0.3.101, type:1\n"
                        "I pt_lib open param: 127.0.3.101, name:zk0;n127.0.3.101\n"
                        "I ptl0 open_lan ip:127.0.3.101, port:53983 > # ms\n"
                        "E pt_lib conn dev_id:16 > ERR_INVALID_DEVICE_ID\n"
                        "E pt_lib conn dev_id:5 > ERR_DEVICE_NOT_OPEN\n"
                        "E pt_lib disconn dev_id:1048576 > ERR_INVALID_CHANNEL_ID\n"
                        "E pt_lib disconndev_id:327680 > ERR_DEVICE_NOT_CONNECTED\n"))
      << trace;
  EXPECT_TRUE(
      trace.ends_with("E pt_lib closedev_id:16 > err :ERR_INVALID_DEVICE_ID\n"
                      "E pt_lib close dev_id:5 > err :ERR_DEVICE_NOT_OPEN\n"
                      "I ptl0 close_lan > # ms\n"))
      << trace;
  EXPECT_EQ(trace.find("application's own output"), std::string::npos);
}

TEST(DriverApiTest, SecondOpenOfAnAddressIsInUse) {
  TempDir tmp;
  WriteSettings(tmp.path() / "zentrik.json", "127.0.3.102", 0);
  auto sim = StartSim("127.0.3.102");
  uint32_t first = 9;
  ASSERT_EQ(PassThruOpen(nullptr, &first), STATUS_NOERROR);
  uint32_t second = 9;
  EXPECT_EQ(PassThruOpen(nullptr, &second), ERR_DEVICE_IN_USE);
  EXPECT_EQ(second, 9u);
  EXPECT_EQ(sim->ConnectionsAccepted(), 1);
  ASSERT_EQ(PassThruClose(first), STATUS_NOERROR);
  ASSERT_EQ(PassThruOpen(nullptr, &second), STATUS_NOERROR);
  EXPECT_EQ(second, first);
  EXPECT_EQ(PassThruClose(second), STATUS_NOERROR);
}

TEST(DriverApiTest, MissingSettingsFileSetsTheLastError) {
  TempDir tmp;
  setenv("ZENTRIK_PASSTHRU_CONFIG", (tmp.path() / "absent.json").c_str(), 1);
  uint32_t id = 0;
  EXPECT_EQ(PassThruOpen(nullptr, &id), ERR_FAILED);
  char text[80] = {};
  ASSERT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
  EXPECT_STREQ(text, "Can not read from registry: 2");

  WriteSettings(tmp.path() / "zentrik.json", "127.0.3.103", 0);
  auto sim = StartSim("127.0.3.103");
  ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR);
  ASSERT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
  EXPECT_STREQ(text, "Can not read from registry: 2");
  EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
}

TEST(DriverApiTest, UnansweredHandshakeTimesOutAndFreesTheSlot) {
  TempDir tmp;
  WriteSettings(tmp.path() / "zentrik.json", "127.0.3.104", 1, tmp.path().string());
  auto sim = StartSim("127.0.3.104");
  sim->InjectFault({.letter = 'T', .drop = true});
  auto start = std::chrono::steady_clock::now();
  uint32_t id = 0;
  EXPECT_EQ(PassThruOpen(nullptr, &id), ERR_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // sanity only

  std::vector<fs::path> files = LogFiles(tmp.path());
  auto log = std::find_if(files.begin(), files.end(),
                          [](const fs::path& p) { return p.extension() == ".log"; });
  ASSERT_NE(log, files.end());
  std::string trace = ReadText(*log);
  EXPECT_NE(trace.find("\nE ptl0 open_lan > ERR_TIME_OUT, "), std::string::npos) << trace;

  id = 7;
  ASSERT_EQ(PassThruOpen(nullptr, &id), STATUS_NOERROR);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(PassThruClose(id), STATUS_NOERROR);
}

TEST(DriverApiTest, NullDeviceIdIsRefusedBeforeAnyTraffic) {
  TempDir tmp;
  WriteSettings(tmp.path() / "zentrik.json", "127.0.3.105", 0);
  auto sim = StartSim("127.0.3.105");
  EXPECT_EQ(PassThruOpen(nullptr, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(sim->ConnectionsAccepted(), 0);
}

TEST(DriverApiTest, ExportsOnlyTheJ2534Functions) {
  const char* names[] = {"PassThruOpen",
                         "PassThruClose",
                         "PassThruConnect",
                         "PassThruDisconnect",
                         "PassThruReadMsgs",
                         "PassThruWriteMsgs",
                         "PassThruStartPeriodicMsg",
                         "PassThruStopPeriodicMsg",
                         "PassThruStartMsgFilter",
                         "PassThruStopMsgFilter",
                         "PassThruSetProgrammingVoltage",
                         "PassThruReadVersion",
                         "PassThruGetLastError",
                         "PassThruIoctl",
                         "StartBoot",
                         "BootAbout",
                         "BootWriteFlash"};
  void* library = dlopen("libJ2534zk.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : names) EXPECT_NE(dlsym(library, name), nullptr) << name;
  // The library's own C++ symbols stay inside it.
  EXPECT_EQ(dlsym(library, "_ZN2zk6driver10StatusNameEj"), nullptr);
  EXPECT_EQ(dlsym(library, "_ZN2zk4link9FrameLink5ResetEv"), nullptr);
  dlclose(library);
}

}  // namespace
}  // namespace zk::driver::testing
