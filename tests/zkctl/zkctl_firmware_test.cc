// zkctl settings, register, info in boot-loader mode, download and flash, end to end against
// zksim (and its update server) on 127.0.13.40 to 127.0.13.59, 127.0.70.60 to 127.0.70.69 and
// 127.0.73.10 to 127.0.73.11, each test with its own settings.
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "sim/update_server.h"
#include "tests/zkctl/zkctl_fixture.h"

namespace zk::ctl::testing {
namespace {

constexpr size_t kImageSize = 0x70000;

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::vector<uint8_t> bytes(size);
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

class ZkctlFirmwareTest : public ZkctlTest {
 protected:
  // An image whose firmware version (offset 0x100) is `version`, written to the scratch folder.
  std::string WriteImage(uint32_t version, size_t size = kImageSize) {
    std::vector<uint8_t> image = sim::FirmwareImageFor("S1", version);
    image.resize(size, 0x5A);
    image_ = image;
    std::filesystem::path path = scratch_ / "image.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(size));
    return path.string();
  }
  std::vector<uint8_t> image_;
};

sim::Options Boot(uint16_t hw, uint32_t sn) {
  sim::Options o = Identity(hw, 0x00010203, sn, 12600);
  o.boot = true;
  return o;
}

// --- settings and register ----------------------------------------------------------------

TEST_F(ZkctlFirmwareTest, SettingsShowGetAndSet) {
  WriteSettings({{"DeviceIp", "127.0.13.40"}, {"NAME", "Zentrik"}});
  json all = Document(Zkctl({"settings", "--json"}));
  EXPECT_EQ(all["ok"], true);
  EXPECT_EQ(all["settings"]["DeviceIp"], "127.0.13.40");
  EXPECT_EQ(all["settings"]["Debug"], false);  // missing: the defaults
  EXPECT_EQ(all["settings"]["lng"], "en");
  EXPECT_TRUE(all["settings"]["LogsDirectory"].is_string());

  ToolRun text = Zkctl({"settings"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("DeviceIp      127.0.13.40\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Debug         off\n"), std::string::npos) << text.out;

  ToolRun set = Zkctl({"settings", "set", "lng", "de"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "de\n");
  json debug = Document(Zkctl({"--json", "settings", "set", "Debug", "on"}));
  EXPECT_EQ(debug["key"], "Debug");
  EXPECT_EQ(debug["value"], true);
  EXPECT_EQ(Zkctl({"settings", "set", "LogsDirectory", "/var/tmp/zk logs"}).exit_code, 0);
  EXPECT_EQ(Zkctl({"settings", "set", "DeviceIp", "127.0.13.41:53990"}).exit_code, 0);
  EXPECT_EQ(Zkctl({"settings", "get", "DeviceIp"}).out, "127.0.13.41:53990\n");

  json stored = ReadSettings();
  EXPECT_EQ(stored["lng"], "de");
  EXPECT_EQ(stored["Debug"], 1);  // the driver reads a number
  EXPECT_EQ(stored["LogsDirectory"], "/var/tmp/zk logs");
  EXPECT_EQ(stored["DeviceIp"], "127.0.13.41:53990");
  EXPECT_EQ(stored["NAME"], "Zentrik");           // other values kept
  EXPECT_FALSE(stored.contains("FUNCTION_LIB"));  // an existing store is not registered
}

TEST_F(ZkctlFirmwareTest, SettingsUsageErrorsChangeNothing) {
  WriteSettings({{"DeviceIp", "127.0.13.40"}});
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"settings", "set", "lng", "xx"}, "lng must be one of en, ru, de, el, da"},
      {{"settings", "set", "Debug", "maybe"}, "Debug must be on or off"},
      {{"settings", "set", "DeviceIp", "1.2.3"}, "DeviceIp must be an IPv4 address"},
      {{"settings", "set", "LogsDirectory", ""}, "LogsDirectory must not be empty"},
      {{"settings", "set", "Color", "red"}, "unknown key 'Color'"},
      {{"settings", "get"}, "give one KEY"},
      {{"settings", "set", "lng"}, "give KEY and VALUE"},
      {{"settings", "drop", "lng"}, "unknown action 'drop'"},
  };
  for (const Case& c : cases) {
    ToolRun r = Zkctl(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadSettings(), json({{"DeviceIp", "127.0.13.40"}}));
}

TEST_F(ZkctlFirmwareTest, RegisterWritesOnceAndForceRewritesKeepingDeviceIp) {
  std::filesystem::remove(settings_);
  json first = Document(Zkctl({"register", "--lib", J2534_LIB, "--json"}));
  EXPECT_EQ(first["written"], true);
  json stored = ReadSettings();
  EXPECT_EQ(stored["FUNCTION_LIB"], J2534_LIB);
  EXPECT_EQ(stored["NAME"], "Zentrik");
  EXPECT_EQ(stored["VENDOR"], "Lorvane");
  EXPECT_EQ(stored["DeviceIp"], "192.168.1.3");
  EXPECT_EQ(std::filesystem::path(stored["CONFIG_APPLICATION"].get<std::string>()).filename(),
            "zkupdater");

  // A registration is there: kept without --force.
  std::filesystem::path other = scratch_ / "other" / "libJ2534zk.so";
  std::filesystem::create_directories(other.parent_path());
  std::filesystem::copy_file(J2534_LIB, other);
  ToolRun again = Zkctl({"register", "--lib", other.string()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("already registered: " + std::string(J2534_LIB)), std::string::npos)
      << again.out;
  EXPECT_EQ(ReadSettings()["FUNCTION_LIB"], J2534_LIB);

  ASSERT_EQ(Zkctl({"settings", "set", "DeviceIp", "127.0.13.42"}).exit_code, 0);
  json forced = Document(Zkctl({"register", "--force", "--lib", other.string(), "--json"}));
  EXPECT_EQ(forced["written"], true);
  stored = ReadSettings();
  EXPECT_EQ(stored["FUNCTION_LIB"], other.string());
  EXPECT_EQ(stored["DeviceIp"], "127.0.13.42");
}

// A registration never points at a file that is not a J2534 driver: each is refused with exit
// code 4, a message that says what to give, and the store as it was.
TEST_F(ZkctlFirmwareTest, RegisterRefusesWhatIsNotADriver) {
  // A shared library that is no J2534 driver: the C library this test runs with, found by a
  // function that no sanitizer runtime intercepts (a statically linked one, as clang's, would
  // otherwise be found in the test program itself).
  Dl_info libc{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &libc), 0);
  const std::string other_library = libc.dli_fname;
  std::filesystem::path text = scratch_ / "notes.so";
  std::ofstream(text) << "not a library\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"register", "--force", "--lib", (scratch_ / "nothing.so").string()},
       (scratch_ / "nothing.so").string() + " does not exist: give the path of the J2534 driver "
                                            "library with --lib"},
      {{"register", "--force", "--lib", other_library},
       other_library + " has no PassThruOpen: give the path"},
      {{"register", "--force", "--lib", ZKSIM_BIN}, std::string(ZKSIM_BIN) + " cannot be loaded"},
      {{"register", "--lib", text.string()}, text.string() + " cannot be loaded: "},
      // The build tree has no driver beside zkctl, and none is installed where this build
      // would install it.
      {{"register", "--force"},
       " does not exist (the default): give the path of the J2534 "
       "driver library with --lib"},
  };
  for (const Case& c : cases) {
    for (bool fresh : {true, false}) {
      if (fresh) {
        std::filesystem::remove(settings_);
      } else {
        WriteSettings({{"DeviceIp", "127.0.13.43"}, {"FUNCTION_LIB", J2534_LIB}});
      }
      ToolRun r = Zkctl(c.args);
      EXPECT_EQ(r.exit_code, 4) << c.args.back();
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      if (fresh) {
        EXPECT_FALSE(std::filesystem::exists(settings_)) << c.args.back();
      } else {
        EXPECT_EQ(ReadSettings(), json({{"DeviceIp", "127.0.13.43"}, {"FUNCTION_LIB", J2534_LIB}}));
      }
    }
  }
}

// --- info in boot-loader mode ---------------------------------------------------------------

TEST_F(ZkctlFirmwareTest, InfoOfABootLoaderOverTcpAndUdp) {
  struct Case {
    const char* address;
    uint16_t hw;
    uint32_t serial;
    const char* text;
  } cases[] = {{"127.0.13.43", 0xFF04, 100042, "S100042"}, {"127.0.13.44", 0xFF01, 1234, "ZK1234"}};
  for (const Case& c : cases) {
    StartSim(c.address, Boot(c.hw, c.serial));
    json doc = Document(Zkctl({"info", "--json", "--udp-local", c.address}));
    EXPECT_EQ(doc["ok"], true) << doc;
    EXPECT_EQ(doc["mode"], "boot-loader");
    EXPECT_EQ(doc["boot_type"], c.hw);
    EXPECT_EQ(doc["boot_version"], 0x00020001);
    EXPECT_EQ(doc["serial_number"], c.serial);
    EXPECT_EQ(doc["serial_text"], c.text);
    sim_->Stop();
  }
  StartSim("127.0.13.43", Boot(0xFF04, 7));
  ToolRun text = Zkctl({"info"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("mode            boot loader\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("serial number   7 (S7)\n"), std::string::npos) << text.out;
}

// A stored value holding terminal escapes is shown escaped in text, exactly in JSON.
TEST_F(ZkctlFirmwareTest, SettingsShowStoredControlCharactersEscaped) {
  const std::string dir = "/tmp/\x1b]0;owned\x07\x1b[2J\xc2\x9bzk";
  WriteSettings({{"DeviceIp", "127.0.73.11"}, {"LogsDirectory", dir}});
  ToolRun text = Zkctl({"settings"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("LogsDirectory /tmp/\\x1b]0;owned\\x07\\x1b[2J\\u009bzk\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  ToolRun one = Zkctl({"settings", "get", "LogsDirectory"});
  EXPECT_EQ(one.out, "/tmp/\\x1b]0;owned\\x07\\x1b[2J\\u009bzk\n");
  EXPECT_EQ(Document(Zkctl({"settings", "--json"}))["settings"]["LogsDirectory"], dir);
}

// --- download -------------------------------------------------------------------------------

TEST_F(ZkctlFirmwareTest, DownloadWritesTheImageForTheAdaptersSerial) {
  StartSim("127.0.13.45", Identity(0xFF01, 0x00010203, 1234, 12600));
  sim::UpdateServer server({.address = "127.0.13.45", .port = 0, .fw_version = 0x02000007});
  ASSERT_TRUE(server.Start().ok());
  std::string url = server.BaseUrl() + "/getbin.cgi?sn=%v&hw=%v";
  std::filesystem::path file = scratch_ / "fw.bin";

  json doc = Document(Zkctl({"download", "--url", url, "-o", file.string(), "--json"}));
  EXPECT_EQ(doc["ok"], true) << doc;
  EXPECT_EQ(doc["serial_text"], "ZK1234");
  EXPECT_EQ(doc["bytes"], kImageSize);
  EXPECT_EQ(ReadBytes(file), sim::FirmwareImageFor("ZK1234", 0x02000007));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].query, "sn=ZK1234&hw=73");

  // --sn: no adapter asked.
  sim_->ClearRequests();
  ToolRun named =
      Zkctl({"download", "--url", url, "--sn", "S77", "-o", (scratch_ / "S77.bin").string()});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(ReadBytes(scratch_ / "S77.bin"), sim::FirmwareImageFor("S77", 0x02000007));
  EXPECT_TRUE(sim_->Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "S77.bin.part"));
}

TEST_F(ZkctlFirmwareTest, DownloadFailuresExitFiveAndKeepTheOldFile) {
  sim::UpdateServer server({.address = "127.0.13.46", .port = 0});
  ASSERT_TRUE(server.Start().ok());
  std::string url = server.BaseUrl() + "/getbin.cgi?sn=%v&hw=%v";
  std::filesystem::path file = scratch_ / "fw.bin";
  std::ofstream(file) << "old";
  struct Case {
    sim::UpdateFailure failure;
    const char* message;
  } cases[] = {{sim::UpdateFailure::kNotFound, "error data format: ZK9 Error 404"},
               {sim::UpdateFailure::kNoDisposition, "error data format: ZK9 Error :"}};
  for (const Case& c : cases) {
    server.SetFailure(c.failure);
    ToolRun r = Zkctl({"download", "--url", url, "--sn", "ZK9", "-o", file.string()});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
  json doc = Document(Zkctl({"download", "--url", url, "--sn", "ZK9", "--json", "-q"}));
  EXPECT_EQ(doc["ok"], false);
  EXPECT_EQ(doc["exit_code"], 5);
  // Nothing listens on the server's port any more.
  server.Stop();
  ToolRun gone = Zkctl({"download", "--url", url, "--sn", "ZK9"});
  EXPECT_EQ(gone.exit_code, 5);
  EXPECT_NE(gone.err.find("error get data from server"), std::string::npos) << gone.err;
}

// -o in a directory that others write to: neither a link planted at the temporary file's old
// fixed name nor one at FILE itself makes the download write anywhere else, and an -o that is
// not a regular file (a device, a FIFO, a directory) is refused, not replaced.
TEST_F(ZkctlFirmwareTest, DownloadNeverWritesThroughAPlantedLink) {
  sim::UpdateServer server({.address = "127.0.73.10", .port = 0});
  ASSERT_TRUE(server.Start().ok());
  std::string url = server.BaseUrl() + "/getbin.cgi?sn=%v&hw=%v";
  namespace fs = std::filesystem;
  const fs::path victim = scratch_ / "victim";
  const fs::path file = scratch_ / "fw.bin";
  const std::vector<uint8_t> kept = {'k', 'e', 'e', 'p'};
  struct Case {
    const char* name;
    std::function<void()> plant;
    int exit_code;
  };
  const Case cases[] = {
      {"link at FILE.part", [&] { fs::create_symlink(victim, scratch_ / "fw.bin.part"); }, 0},
      {"FILE is a link", [&] { fs::create_symlink(victim, file); }, 4},
      {"FILE is a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, 4},
      {"FILE is a directory", [&] { fs::create_directory(file); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(scratch_ / "fw.bin.part");
    fs::remove(file);
    std::ofstream(victim, std::ios::binary) << "keep";
    c.plant();
    const fs::file_type planted = fs::symlink_status(file).type();

    ToolRun r = Zkctl({"download", "--url", url, "--sn", "ZK8", "-o", file.string()});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(ReadBytes(victim), kept);
    if (c.exit_code == 0) {
      EXPECT_EQ(ReadBytes(file), sim::FirmwareImageFor("ZK8", sim::kDefaultUpdateFirmware));
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(scratch_ / "fw.bin.part")));
    } else {
      EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
      EXPECT_EQ(fs::symlink_status(file).type(), planted);
    }
    // No temporary file is left behind.
    for (const fs::directory_entry& e : fs::directory_iterator(scratch_)) {
      std::string name = e.path().filename().string();
      EXPECT_TRUE(!name.starts_with("fw.bin.") || name == "fw.bin.part") << name;
    }
  }
}

// --- flash ----------------------------------------------------------------------------------

// An adapter whose restart into the boot loader takes `restart_ms` (it answers nothing
// meanwhile and drops its connections).
sim::Options Restarting(uint16_t hw, uint32_t restart_ms) {
  sim::Options o = Identity(hw, 0x00010203, 5, 12600);
  o.boot_options.restart_ms = restart_ms;
  return o;
}

TEST_F(ZkctlFirmwareTest, FlashFromFirmwareAndFromTheBootLoader) {
  struct Case {
    const char* address;
    sim::Options options;
    const char* started_in;
    uint16_t boot_type;
    const char* boot_wait = "0";
  } cases[] = {
      {"127.0.13.47", Identity(0xFF04, 0x00010203, 5, 12600), "firmware", 0xFF04},
      {"127.0.13.48", Identity(0xFF01, 0x00010203, 5, 12600), "firmware", 0xFF01},
      {"127.0.13.49", Boot(0xFF04, 5), "boot-loader", 0xFF04},
      {"127.0.13.50", Boot(0xFF01, 5), "boot-loader", 0xFF01},
      // The boot loader is asked until it answers, within the boot wait.
      {"127.0.70.60", Restarting(0xFF04, 800), "firmware", 0xFF04, "5000"},
      {"127.0.70.61", Restarting(0xFF01, 800), "firmware", 0xFF01, "5000"},
  };
  for (const Case& c : cases) {
    StartSim(c.address, c.options);
    std::string image = WriteImage(0x03000005);
    ToolRun r =
        Zkctl({"flash", image, "--boot-wait", c.boot_wait, "--udp-local", c.address, "--json"});
    ASSERT_EQ(r.exit_code, 0) << c.address << ": " << r.err;
    json doc = Document(r);
    EXPECT_EQ(doc["started_in"], c.started_in) << c.address;
    EXPECT_EQ(doc["boot_type"], c.boot_type) << c.address;
    EXPECT_EQ(doc["firmware_version"], 0x03000005) << c.address;
    EXPECT_EQ(sim_->FirmwareVersion(), 0x03000005u);
    EXPECT_EQ(sim_->Flash(), image_) << c.address;
    EXPECT_FALSE(sim_->InBootLoader());
    sim_->Stop();
  }
}

TEST_F(ZkctlFirmwareTest, FlashTextShowsOldAndNewVersionAndPlainPercentLines) {
  StartSim("127.0.13.51", Identity(0xFF04, 0x00010203, 5, 12600));
  ToolRun r = Zkctl({"flash", WriteImage(0x03000009), "--boot-wait", "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("firmware 0x00010203 -> 0x03000009\n"), std::string::npos) << r.out;
  // Not a terminal: whole lines "<n>%", ending with 100%.
  std::istringstream lines(r.err);
  std::string line, last;
  int percent_lines = 0;
  while (std::getline(lines, line)) {
    if (line.find("flashing ") == 0) continue;
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]{1,3}%"))) << line;
    ++percent_lines;
    last = line;
  }
  EXPECT_GE(percent_lines, 2);
  EXPECT_EQ(last, "100%");
}

TEST_F(ZkctlFirmwareTest, FlashRefusesAnImageOfTheWrongSizeBeforeAnyTraffic) {
  StartSim("127.0.13.52", Identity(0xFF04, 0x00010203, 5, 12600));
  for (size_t size : {size_t{0}, kImageSize - 1, kImageSize + 1}) {
    ToolRun r = Zkctl({"flash", WriteImage(1, size)});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("has " + std::to_string(size) +
                         " bytes, but a firmware image has "
                         "exactly 458752 (0x70000); nothing "
                         "was sent"),
              std::string::npos)
        << r.err;
  }
  ToolRun missing = Zkctl({"flash", (scratch_ / "none.bin").string(), "--json", "-q"});
  EXPECT_EQ(missing.exit_code, 4);
  EXPECT_EQ(Document(missing)["exit_code"], 4);
  EXPECT_EQ(sim_->ConnectionsAccepted(), 0);
}

TEST_F(ZkctlFirmwareTest, FlashOfAnAdapterThatStopsAnsweringExitsThree) {
  StartSim("127.0.13.53", Boot(0xFF04, 5));
  sim::BootFault stop;
  stop.command = 2;
  stop.address = 0x8000 + 100 * 0x400;
  stop.drop = true;
  stop.times = 1000;
  sim_->InjectBootFault(stop);
  ToolRun r = Zkctl({"flash", WriteImage(2)});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("zkctl flash: adapter 127.0.13.53:53983: writing the image failed"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the adapter stopped answering"), std::string::npos) << r.err;
  EXPECT_TRUE(sim_->InBootLoader());
}

// The progress on a pseudo-terminal (util-linux script gives the command one): one line redrawn
// with carriage returns, a bar, percent, rate and time left.
TEST_F(ZkctlFirmwareTest, FlashShowsABarOnATerminal) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "util-linux script missing";
  StartSim("127.0.13.54", Boot(0xFF04, 5));
  std::string command =
      std::string(ZKCTL_BIN) + " flash " + WriteImage(0x03000001) + " --host 127.0.13.54";
  ToolRun r = RunTool(scratch_, {"/usr/bin/script", "-qec", command, "/dev/null"}, Env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::regex bar(
      R"(\r\[[#.]{30}\] +[0-9]{1,3}% +([0-9]+\.[0-9]|--\.-) KiB/s +([0-9]+:[0-9]{2}|-:--) left)");
  auto begin = std::sregex_iterator(r.out.begin(), r.out.end(), bar);
  EXPECT_GE(std::distance(begin, std::sregex_iterator()), 2) << r.out;
  EXPECT_NE(r.out.find("\r[##############################] 100%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("firmware (boot loader) -> 0x03000001"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zk::ctl::testing
