#include "driver/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <unistd.h>

#include "driver/testing.h"
#include "j2534/j2534.h"

namespace zk::driver {
namespace {

using testing::FakeNetwork;
using testing::FakeStore;
using testing::FakeStream;
using testing::StringSink;
using Bytes = std::vector<uint8_t>;

std::tm March5() {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_sec = 9;
  return when;
}

class DriverTest : public ::testing::Test {
 protected:
  DriverTest() : driver_(Options()) { driver_.trace().Redirect(sink_); }

  DriverOptions Options() {
    DriverOptions options;
    options.open_settings = [this](std::unique_ptr<settings::Store>* out) {
      if (settings_error_ != 0) return settings_error_;
      *out = std::make_unique<FakeStore>(store_);
      return 0;
    };
    options.local_time = March5;
    options.connect = net_.connector();
    return options;
  }

  // PassThruOpen with DeviceIp `ip`; returns the status, the DeviceID in *id.
  uint32_t OpenAt(const std::string& ip, uint32_t* id) {
    store_.strings["DeviceIp"] = ip;
    return driver_.Open(nullptr, id);
  }

  FakeStore store_;
  int settings_error_ = 0;
  FakeNetwork net_;
  std::shared_ptr<StringSink> sink_ = std::make_shared<StringSink>();
  Driver driver_;
};

TEST_F(DriverTest, HandleChecksAnswerWithStatusAndTraceLine) {
  struct Case {
    Export op;
    uint32_t handle;
    uint32_t status;
    const char* line;
  };
  const Case cases[] = {
      {Export::kClose, 16, 26, "E pt_lib closedev_id:16 > err :ERR_INVALID_DEVICE_ID\n"},
      {Export::kClose, 3, 26, "E pt_lib close dev_id:3 > err :ERR_DEVICE_NOT_OPEN\n"},
      {Export::kConnect, 16, 26, "E pt_lib conn dev_id:16 > ERR_INVALID_DEVICE_ID\n"},
      {Export::kConnect, 0, 26, "E pt_lib conn dev_id:0 > ERR_DEVICE_NOT_OPEN\n"},
      {Export::kDisconnect, 0x100000, 2,
       "E pt_lib disconn dev_id:1048576 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kDisconnect, 0x30001, 8,
       "E pt_lib disconndev_id:196609 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kReadMsgs, 0x100000, 2, "E pt_lib rd_msg dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kReadMsgs, 0x30005, 8, "E pt_lib rd_msg dev_id:3 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kWriteMsgs, 0xFFFFFFFF, 2, "E pt_lib wr_msgdev_id:65535 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kWriteMsgs, 0xF0000, 8, "E pt_lib wr_msg dev_id:15 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kStartPeriodicMsg, 0x100000, 2,
       "E pt_lib start_per_msg dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kStartPeriodicMsg, 0x10000, 8,
       "E pt_lib start_per_msgdev_id:1 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kStopPeriodicMsg, 0x100000, 2,
       "E pt_lib start_per_msg dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kStopPeriodicMsg, 0x10000, 8,
       "E pt_lib start_per_msg dev_id:1 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kStartMsgFilter, 0x100000, 2,
       "E pt_lib start_flt dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kStartMsgFilter, 0x20000, 8,
       "E pt_lib start_flt dev_id:2 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kStopMsgFilter, 0x100000, 2,
       "E pt_lib stop_flt dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kStopMsgFilter, 0x20000, 8,
       "E pt_lib stop_flt dev_id:2 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kSetProgrammingVoltage, 16, 2,
       "E pt_lib set_volt dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kSetProgrammingVoltage, 15, 8,
       "E pt_lib set_volt dev_id:15 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kReadVersion, 16, 2, "E pt_lib rd_ver dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kReadVersion, 0, 8, "E pt_lib rd_ver dev_id:0 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kIoctl, 0x100000, 2, "E pt_lib ioctl dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      // A DeviceID passed to PassThruIoctl addresses slot 0.
      {Export::kIoctl, 1, 8, "E pt_lib ioctl dev_id:0 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kStartBoot, 16, 2, "E pt_lib start_boot dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kStartBoot, 4, 8, "E pt_lib start_boot dev_id:4 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kBootAbout, 16, 2, "E pt_lib boot_about dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kBootAbout, 4, 8, "E pt_lib boot_about dev_id:4 > ERR_DEVICE_NOT_CONNECTED\n"},
      {Export::kBootWriteFlash, 16, 2,
       "E pt_lib boot_write_flash dev_id:16 > ERR_INVALID_CHANNEL_ID\n"},
      {Export::kBootWriteFlash, 4, 8,
       "E pt_lib boot_write_flash dev_id:4 > ERR_DEVICE_NOT_CONNECTED\n"},
  };
  size_t line = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::shared_ptr<PtDevice> device;
    uint32_t status =
        c.op == Export::kClose ? driver_.Close(c.handle) : driver_.Check(c.op, c.handle, &device);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(device, nullptr);
    ASSERT_EQ(sink_->entries().size(), line + 1);
    EXPECT_EQ(sink_->entries()[line++], c.line);
  }
  EXPECT_TRUE(net_.connects.empty());
}

TEST_F(DriverTest, HandleChecksPassForAnOpenDevice) {
  uint32_t id = 99;
  ASSERT_EQ(OpenAt("127.0.3.1", &id), STATUS_NOERROR);
  ASSERT_EQ(id, 0u);
  size_t lines = sink_->entries().size();
  std::shared_ptr<PtDevice> device;
  EXPECT_EQ(driver_.Check(Export::kReadVersion, 0, &device), STATUS_NOERROR);
  EXPECT_NE(device, nullptr);
  std::shared_ptr<PtDevice> via_channel;
  EXPECT_EQ(driver_.Check(Export::kReadMsgs, 0xFFFF, &via_channel), STATUS_NOERROR);
  EXPECT_EQ(via_channel, device);
  EXPECT_EQ(sink_->entries().size(), lines);  // a check that passes writes nothing
}

TEST_F(DriverTest, OpenAndCloseTalkToTheAdapter) {
  store_.strings["DeviceIp"] = "127.0.3.9";
  uint32_t id = 7;  // shown in the device name
  ASSERT_EQ(driver_.Open("ignored", &id), STATUS_NOERROR);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(net_.connects, std::vector<std::string>{"127.0.3.9:53983"});
  ASSERT_EQ(driver_.Close(0), STATUS_NOERROR);
  EXPECT_EQ(net_.shared->sent,
            (std::vector<Bytes>{{0x55, 0x54, 0x00, 0x00, 0x00}, {0x55, 0x55, 0x00, 0x20, 0x00}}));
  EXPECT_EQ(sink_->masked(), (std::vector<std::string>{
                                 "I pt_lib open param: 127.0.3.9, type:1\n",
                                 "I pt_lib open param: 127.0.3.9, name:zk7;n127.0.3.9\n",
                                 "I ptl0 open_lan ip:127.0.3.9, port:53983 > # ms\n",
                                 "I ptl0 close_lan > # ms\n",
                             }));
  std::shared_ptr<PtDevice> device;
  EXPECT_EQ(driver_.Check(Export::kReadVersion, 0, &device), ERR_DEVICE_NOT_CONNECTED);
}

TEST_F(DriverTest, WithoutDeviceIpTheDefaultAddressIsUsed) {
  // The fake network refuses: nothing leaves this process.
  net_.fail = {111, net::NetStage::kConnect, "connect"};
  uint32_t id = 0;
  EXPECT_EQ(driver_.Open(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(net_.connects, std::vector<std::string>{"192.168.1.3:53983"});
  EXPECT_EQ(sink_->entries().back(), "E ptl0 open_lan > Creating socket fail 2: 111\n");
}

TEST_F(DriverTest, DeviceIpThatDoesNotFitIsNotUsed) {
  net_.fail = {111, net::NetStage::kConnect, "connect"};
  uint32_t id = 0;
  EXPECT_EQ(OpenAt("127.000.000.0001", &id), ERR_DEVICE_NOT_CONNECTED);  // 16 characters
  EXPECT_EQ(net_.connects, std::vector<std::string>{"192.168.1.3:53983"});
}

TEST_F(DriverTest, DeviceIpOfFifteenCharactersIsUsed) {
  uint32_t id = 0;
  EXPECT_EQ(OpenAt("127.100.100.100", &id), STATUS_NOERROR);  // the longest dotted address
  EXPECT_EQ(net_.connects, std::vector<std::string>{"127.100.100.100:53983"});
  EXPECT_EQ(driver_.Close(id), STATUS_NOERROR);
}

TEST_F(DriverTest, SocketSetUpFailuresAreNamedByStep) {
  struct Case {
    net::NetStage stage;
    const char* text;
  };
  const Case cases[] = {
      {net::NetStage::kStartup, "Creating winsocket fail: 5"},
      {net::NetStage::kSocket, "Creating socket fail: 5"},
      {net::NetStage::kNoDelay, "Creating socket fail 0: 5"},
      {net::NetStage::kOption, "Creating socket fail 1: 5"},
      {net::NetStage::kAddress, "Creating socket fail 2: 5"},
      {net::NetStage::kConnect, "Creating socket fail 2: 5"},
  };
  for (const Case& c : cases) {
    net_.fail = {5, c.stage, "x"};
    uint32_t id = 0;
    EXPECT_EQ(OpenAt("127.0.3.2", &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(sink_->entries().back(), std::string("E ptl0 open_lan > ") + c.text + "\n");
  }
}

TEST_F(DriverTest, HandshakeFailureFreesTheSlot) {
  struct Case {
    Bytes reply;  // to the handshake
    uint32_t status;
    const char* name;
  };
  const Case cases[] = {
      {FakeStream::Reply('T', 1, 16), 16, "ERR_BUFFER_EMPTY"},
      {{}, ERR_TIMEOUT, "ERR_TIME_OUT"},
  };
  for (const Case& c : cases) {
    net_.shared->script.push_back(c.reply);
    uint32_t id = 5;
    EXPECT_EQ(OpenAt("127.0.3.3", &id), c.status);
    EXPECT_EQ(id, 5u);
    std::string last = sink_->entries().back();
    EXPECT_TRUE(last.starts_with(std::string("E ptl0 open_lan > ") + c.name + ", ")) << last;
  }
  uint32_t id = 5;
  ASSERT_EQ(OpenAt("127.0.3.3", &id), STATUS_NOERROR);
  EXPECT_EQ(id, 0u);
}

TEST_F(DriverTest, OpenRoutineReadsTheDeviceName) {
  struct Case {
    const char* name;
    uint32_t status;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {nullptr, 4, {"E pt_lib open > ERR_NULL_PARAMETER\n"}},
      {"", 4, {"E pt_lib open > ERR_NULL_PARAMETER\n"}},
      {"zk0n127.0.3.4", 4, {"E pt_lib open > ERR_NULL_PARAMETER\n"}},
      {"zk0;n", 4, {"E pt_lib open > ERR_NULL_PARAMETER\n"}},
      {"zk0;s127.0.3.4", 34, {"E pt_lib open > ERR_OPEN_FAILED\n"}},
      {"zk0;x127.0.3.4", 34, {"E pt_lib open120 > ERR_OPEN_FAILED\n"}},
      {"zk0;u/dev/tty",
       8,
       {"I pt_lib open param: /dev/tty, type:3\n",
        "I pt_lib open param: /dev/tty, name:zk0;u/dev/tty\n",
        "E  open name: /dev/tty > err:ERR_DEVICE_NOT_CONNECTED\n"}},
      {"a;n127.000.000.004.5678",
       8,
       {"I pt_lib open param: 127.000.000.004., type:1\n",
        "I pt_lib open param: 127.000.000.004., name:a;n127.000.000.004.5678\n",
        "E ptl0 open_lan > Creating socket fail 2: 22\n"}},
  };
  net_.fail = {22, net::NetStage::kAddress, "address"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    auto before = sink_->entries().size();
    uint32_t id = 9;
    EXPECT_EQ(driver_.OpenRoutine(c.name, &id, nullptr), c.status);
    EXPECT_EQ(id, 9u);
    std::vector<std::string> lines = sink_->entries();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(lines, c.lines);
  }
  EXPECT_EQ(driver_.OpenRoutine("zk0;n127.0.3.4", nullptr, nullptr), ERR_NULL_PARAMETER);
}

TEST_F(DriverTest, BluetoothPlaceholderOpensAndCloses) {
  uint32_t id = 0;
  ASSERT_EQ(driver_.OpenRoutine("zk0;mAA:BB:CC:DD:EE:FF:00:11", &id, nullptr), STATUS_NOERROR);
  std::shared_ptr<PtDevice> device;
  ASSERT_EQ(driver_.Check(Export::kReadVersion, id, &device), STATUS_NOERROR);
  uint8_t reply[2] = {0xEE, 0xEE};
  EXPECT_EQ(device->Begin().Exchange('I', {}, reply, 500), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(reply[0], 0xEE);
  ASSERT_EQ(driver_.Close(id), STATUS_NOERROR);
  EXPECT_EQ(sink_->entries(), (std::vector<std::string>{
                                  "I pt_lib open param: AA:BB:CC:DD:EE:FF:, type:2\n",
                                  "I pt_lib open param: AA:BB:CC:DD:EE:FF:, name:zk0;mAA:BB:CC:"
                                  "DD:EE:FF:00:11\n",
                                  "I ptb0 open_ble mac:AA:BB:CC:DD:EE:FF:, > 0 ms\n",
                                  "E ptb0 DEV_TYPE_BLUETOOTH_UUID :2\n",
                                  "I ptb0 close_ble > 0 ms\n",
                              }));
  EXPECT_TRUE(net_.connects.empty());
}

TEST_F(DriverTest, SixteenSlotsThenLimitAndInUse) {
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t id = 99;
    ASSERT_EQ(OpenAt("127.0.3." + std::to_string(i + 1), &id), STATUS_NOERROR);
    EXPECT_EQ(id, i);
  }
  uint32_t id = 99;
  EXPECT_EQ(OpenAt("127.0.3.17", &id), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(sink_->entries().back(), "E pt_lib open > ERR_EXCEEDED_LIMIT\n");
  // An address that is open is reported as in use even though the table is full.
  id = 0;
  EXPECT_EQ(OpenAt("127.0.3.5", &id), ERR_DEVICE_IN_USE);
  std::vector<std::string> lines = sink_->entries();
  EXPECT_EQ(lines[lines.size() - 2], "I pt_lib open param: 127.0.3.5, name:zk0;n127.0.3.5\n");
  EXPECT_EQ(lines.back(), "E pt_lib open name: zk0;n127.0.3.5 > err:ERR_DEVICE_IN_USE\n");
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(net_.connects.size(), 16u);

  ASSERT_EQ(driver_.Close(4), STATUS_NOERROR);
  EXPECT_EQ(OpenAt("127.0.3.17", &id), STATUS_NOERROR);
  EXPECT_EQ(id, 4u);
}

TEST_F(DriverTest, UnreadableSettingsSetTheLastErrorText) {
  char text[80] = "garbage";
  ASSERT_EQ(driver_.GetLastError(text), STATUS_NOERROR);
  EXPECT_STREQ(text, " ");
  EXPECT_EQ(driver_.GetLastError(nullptr), ERR_NULL_PARAMETER);

  settings_error_ = ENOENT;
  uint32_t id = 0;
  EXPECT_EQ(driver_.Open(nullptr, &id), ERR_FAILED);
  ASSERT_EQ(driver_.GetLastError(text), STATUS_NOERROR);
  EXPECT_STREQ(text, "Can not read from registry: 2");
  EXPECT_TRUE(sink_->entries().empty());
  EXPECT_TRUE(net_.connects.empty());

  settings_error_ = 0;  // a later success leaves the text as it is
  ASSERT_EQ(OpenAt("127.0.3.6", &id), STATUS_NOERROR);
  ASSERT_EQ(driver_.GetLastError(text), STATUS_NOERROR);
  EXPECT_STREQ(text, "Can not read from registry: 2");
}

TEST_F(DriverTest, DebugWithoutLogsDirectoryWritesNoFile) {
  // Run in an empty directory of its own: a trace file named without a directory would land here.
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("zk_driver_nolog_" + std::to_string(::getpid()));
  std::filesystem::remove_all(empty);
  std::filesystem::create_directories(empty);
  std::filesystem::current_path(empty);
  store_.dwords["Debug"] = 1;
  uint32_t id = 0;
  uint32_t status = OpenAt("127.0.3.7", &id);
  std::filesystem::current_path(here);
  ASSERT_EQ(status, STATUS_NOERROR);
  EXPECT_EQ(driver_.debug(), 0u);
  // The trace was not redirected: entries still reach the sink of before.
  EXPECT_EQ(sink_->entries().size(), 3u);
  EXPECT_TRUE(std::filesystem::is_empty(empty));
  std::filesystem::remove_all(empty);
}

class DriverTraceFileTest : public DriverTest {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("zk_driver_trace_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root_;
};

TEST_F(DriverTraceFileTest, DebugOpensATraceFileInNewDirectories) {
  std::filesystem::path dir = root_ / "missing" / "parents" / "logs";
  store_.dwords["Debug"] = 1;
  store_.strings["LogsDirectory"] = dir.string();
  uint32_t id = 0;
  ASSERT_EQ(OpenAt("127.0.3.8", &id), STATUS_NOERROR);
  EXPECT_EQ(driver_.debug(), 1u);
  std::shared_ptr<PtDevice> device;
  EXPECT_EQ(driver_.Check(Export::kReadMsgs, 0x30000, &device), ERR_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(driver_.Close(id), STATUS_NOERROR);
  EXPECT_FALSE(driver_.trace().has_sink());  // the file went with its device

  std::filesystem::path file = dir / "20240305_140709.log";
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  std::string text = std::regex_replace(Read(file), std::regex("[0-9]+ ms"), "# ms");
  EXPECT_EQ(text,
            "I pt_lib open param: 127.0.3.8, type:1\n"
            "I pt_lib open param: 127.0.3.8, name:zk0;n127.0.3.8\n"
            "I ptl0 open_lan ip:127.0.3.8, port:53983 > # ms\n"
            "E pt_lib rd_msg dev_id:3 > ERR_DEVICE_NOT_CONNECTED\n"
            "I ptl0 close_lan > # ms\n");
  EXPECT_TRUE(sink_->entries().empty());
}

TEST_F(DriverTraceFileTest, DebugAbsentKeepsItsPreviousValue) {
  store_.strings["LogsDirectory"] = root_.string();
  struct Step {
    std::optional<uint32_t> debug;  // none: no Debug value
    uint32_t want;
  };
  const Step steps[] = {{1, 1}, {std::nullopt, 1}, {0, 0}, {std::nullopt, 0}, {1, 1}};
  for (const Step& step : steps) {
    if (step.debug) {
      store_.dwords["Debug"] = *step.debug;
    } else {
      store_.dwords.erase("Debug");
    }
    uint32_t id = 0;
    ASSERT_EQ(OpenAt("127.0.3.11", &id), STATUS_NOERROR);
    EXPECT_EQ(driver_.debug(), step.want);
    ASSERT_EQ(driver_.Close(id), STATUS_NOERROR);
  }
}

TEST_F(DriverTraceFileTest, FailedOpenClosesItsTraceFile) {
  store_.dwords["Debug"] = 1;
  store_.strings["LogsDirectory"] = root_.string();
  net_.shared->script.push_back({});  // the handshake goes unanswered
  uint32_t id = 0;
  EXPECT_EQ(OpenAt("127.0.3.10", &id), ERR_TIMEOUT);
  EXPECT_FALSE(driver_.trace().has_sink());
  std::string text = Read(root_ / "20240305_140709.log");
  EXPECT_NE(text.find("\nE ptl0 open_lan > ERR_TIME_OUT, "), std::string::npos) << text;
}

}  // namespace
}  // namespace zk::driver
