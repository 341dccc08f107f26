// The zkupdater program as scripts see it: exit statuses, the start address on the first line
// of standard output, the pages at that address, a clean end on SIGTERM and SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A settings file of the test's own.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("zk_updater_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    config_ = (dir_ / "zentrik.json").string();
  }
  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Starts zkupdater with `args`, standard input from /dev/null, its output in pipes.
  void Start(const std::vector<std::string>& args, const std::string& browser = "none") {
    int out[2];
    int err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      setenv("ZENTRIK_PASSTHRU_CONFIG", config_.c_str(), 1);
      setenv("ZKUPDATER_BROWSER", browser.c_str(), 1);
      std::vector<char*> argv = {const_cast<char*>(ZKUPDATER)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZKUPDATER, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
  }

  std::string FirstLine() {
    char line[512] = "";
    if (std::fgets(line, sizeof(line), out_) == nullptr) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  static std::string ReadAll(FILE* f) {
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    return text;
  }

  // Waits for the end; returns the exit status (-1 when it did not exit normally) and keeps
  // both outputs.
  int Wait() {
    out_text_ = ReadAll(out_);
    err_text_ = ReadAll(err_);
    std::fclose(out_);
    std::fclose(err_);
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string ReadConfig() const {
    std::ifstream in(config_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::string config_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
  std::string out_text_;
  std::string err_text_;
};

const std::regex kStamp(
    R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Zentrik firmware updater Ver 0\.0\.1\.14\n)");

TEST_F(ProgramTest, UnknownOptionEndsWithStatus2AndUsage) {
  Start({"-nosuch"});
  EXPECT_EQ(Wait(), 2);
  EXPECT_EQ(out_text_, "");
  EXPECT_TRUE(std::regex_search(err_text_, kStamp)) << err_text_;
  EXPECT_NE(err_text_.find("--nosuch"), std::string::npos) << err_text_;
  EXPECT_NE(err_text_.find("Local activate server"), std::string::npos) << err_text_;
  EXPECT_FALSE(std::filesystem::exists(config_));  // nothing registered
}

TEST_F(ProgramTest, HelpShowsUsage) {
  Start({"--help"});
  EXPECT_EQ(Wait(), 0);
  EXPECT_NE(out_text_.find("Local activate server"), std::string::npos) << out_text_;
}

TEST_F(ProgramTest, ServesFromTheFirstLineUntilStopped) {
  // The second run finds the store and starts in the language that the first one stored.
  for (auto [signal, lng] : {std::pair{SIGTERM, "en"}, std::pair{SIGINT, "de"}}) {
    SCOPED_TRACE(signal);
    Start({"-local"});
    std::string first = FirstLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match,
                                 std::regex(std::string(R"(http://127\.0\.0\.1:(\d+)/index_)") +
                                            lng + R"(\.html\?token=[0-9a-f]{64})")))
        << first;
    int port = std::stoi(match[1]);
    httplib::Client client("127.0.0.1", port);
    const std::string token = first.substr(first.find("token=") + 6);
    auto page = client.Get("/setip_de.html?token=" + token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Neue IP:"), std::string::npos);
    EXPECT_NE(ReadConfig().find("\"NAME\": \"Zentrik\""), std::string::npos);
    EXPECT_NE(ReadConfig().find("\"lng\": \"de\""), std::string::npos);
    kill(pid_, signal);
    EXPECT_EQ(Wait(), 0);
    EXPECT_EQ(out_text_, "");  // nothing after the first line
    EXPECT_TRUE(std::regex_search(err_text_, kStamp)) << err_text_;
  }
}

// A store that cannot be used: the question waits in the page (the event stream's first
// message, over the page with the fall-back values); No ends with status 1, Yes goes on with
// the store left as it was.
TEST_F(ProgramTest, UnusableStoreAsksInThePage) {
  for (const char* answer : {"no", "yes"}) {
    SCOPED_TRACE(answer);
    std::ofstream(config_) << "{\"DeviceIp\": ";
    Start({});
    std::string first = FirstLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        first, match,
        std::regex(R"(http://127\.0\.0\.1:(\d+)/index_en\.html\?token=([0-9a-f]{64}))")))
        << first;
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    const std::string token = match[2];
    std::string events;
    auto got = client.Get("/zk/events?token=" + token, [&](const char* data, size_t size) {
      events.append(data, size);
      return events.find("\n\n") == std::string::npos;  // the first message is enough
    });
    const std::string asked =
        R"x(data: [[0,"zkAsk(1,\"Error\",\"Invalid argument\\nDo you want to continue?\")"]])x";
    EXPECT_EQ(events.substr(0, events.find("\n\n")), asked);
    auto closed = client.Post("/zk/closed?id=1", {{"X-ZK-Token", token}}, answer, "text/plain");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 200);
    if (std::string(answer) == "yes") {
      auto page = client.Get("/index_en.html", {{"X-ZK-Token", token}});
      ASSERT_TRUE(page);
      EXPECT_NE(page->body.find("192.168.1.3"), std::string::npos);  // the fall-back address
      kill(pid_, SIGTERM);
    }
    EXPECT_EQ(Wait(), std::string(answer) == "yes" ? 0 : 1);
    EXPECT_EQ(out_text_, "");
    EXPECT_NE(err_text_.find(" Invalid argument\n"), std::string::npos) << err_text_;
    EXPECT_EQ(ReadConfig(), "{\"DeviceIp\": ");
  }
}

}  // namespace
