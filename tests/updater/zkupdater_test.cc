// The zkupdater program as scripts see it: exit statuses, the start address on the first line
// of standard output, the pages at that address, a clean end on SIGTERM and SIGINT; the
// browser it starts (a fake one that notes what it was given), the refusals of requests that
// are not the run's own, oversized and slow requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/owned_child.h"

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
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) zk::testing::KillOwnedChild(pid_);
    std::filesystem::remove_all(dir_);
  }

  // Starts zkupdater with `args`, standard input from /dev/null, its output in pipes.
  void Start(const std::vector<std::string>& args, const std::string& browser = "none") {
    int out[2];
    int err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const pid_t parent = getpid();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      zk::testing::BecomeOwnedChild(parent);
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
    zk::testing::OwnChild(pid_);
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

// The port and token of a start address; false when it is not one.
bool PortAndToken(const std::string& start, int* port, std::string* token) {
  std::smatch match;
  if (!std::regex_match(
          start, match,
          std::regex(R"(http://127\.0\.0\.1:(\d+)/index_\w+\.html\?token=([0-9a-f]{64}))"))) {
    return false;
  }
  *port = std::stoi(match[1]);
  *token = match[2];
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A TCP connection to the page server that sends what it is told, byte by byte if need be.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    timeval limit{30, 0};  // only to prove that nothing hangs
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  // False once the server no longer takes what is sent.
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Whether the server closes the connection (within the 30 s limit).
  bool ClosedByServer() {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof(buf), 0)) > 0) {
    }
    return n == 0 || errno == ECONNRESET;
  }
  // Everything until the server closes (or the 30 s limit).
  std::string ReadToEnd() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof(buf), 0)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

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

// The browser is handed a start page in a directory of the user's own, never the token; the
// program ends when that browser ends, not when a viewer of the page goes.
TEST_F(ProgramTest, BrowserGetsNoTokenAndItsEndEndsTheProgram) {
  const std::string notes = (dir_ / "notes").string();
  const std::string script = (dir_ / "browser").string();
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >" << notes << ".args\nenv >" << notes
                        << ".env\necho $$ >" << notes << ".tmp\nmv " << notes << ".tmp " << notes
                        << ".pid\nexec sleep 600\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Start({}, script);
  int port = 0;
  std::string token;
  ASSERT_TRUE(PortAndToken(FirstLine(), &port, &token));
  for (int i = 0; i < 3000 && !std::filesystem::exists(notes + ".pid"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(notes + ".pid"));
  const pid_t browser = std::stoi(ReadFile(notes + ".pid"));
  const std::string args = ReadFile(notes + ".args");
  EXPECT_EQ(args.find(token), std::string::npos) << args;
  EXPECT_EQ(ReadFile(notes + ".env").find(token), std::string::npos);

  std::smatch app;
  ASSERT_TRUE(std::regex_search(args, app, std::regex("--app=file://(/\\S+)/start\\.html\n")));
  const std::string start_dir = app[1];
  EXPECT_NE(args.find("--user-data-dir=" + start_dir + "/profile\n"), std::string::npos) << args;
  struct stat info {};
  ASSERT_EQ(lstat(start_dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
  const std::string page = ReadFile(start_dir + "/start.html");
  EXPECT_NE(page.find("http://127.0.0.1:" + std::to_string(port) + "/index_en.html?token=" + token),
            std::string::npos)
      << page;

  // A viewer that opens the event stream and goes does not end the program.
  httplib::Client client("127.0.0.1", port);
  std::string events;
  client.Get("/zk/events?token=" + token, [&](const char* data, size_t size) {
    events.append(data, size);
    return false;
  });
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "ended when a viewer went";
  auto served = client.Get("/index_en.html", {{"X-ZK-Token", token}});
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);

  kill(browser, SIGTERM);  // the window it started is closed
  EXPECT_EQ(Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(start_dir));
}

// Requests that are not the run's own are refused and change nothing; only the five languages
// are taken; the start address sets the session cookie that serves instead of the token.
TEST_F(ProgramTest, OnlyTheSessionsOwnRequestsPass) {
  Start({});
  int port = 0;
  std::string token;
  ASSERT_TRUE(PortAndToken(FirstLine(), &port, &token));
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const std::string wrong = std::string(64, '0');
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"page without credentials", "GET", "/index_de.html", {}, 403},
      {"language page without credentials", "GET", "/index_a%23b.html", {}, 403},
      {"wrong token", "GET", "/index_de.html?token=" + wrong, {}, 403},
      {"wrong token header", "GET", "/index_de.html", {{"X-ZK-Token", wrong}}, 403},
      {"foreign cookie", "GET", "/index_de.html", {{"Cookie", "zksession=" + wrong}}, 403},
      {"token on a foreign Host",
       "GET",
       "/index_de.html",
       {{"X-ZK-Token", token}, {"Host", "evil.example"}},
       403},
      {"command without credentials", "POST", "/zk/rpc", {}, 403},
      {"command from a foreign Origin",
       "POST",
       "/zk/rpc",
       {{"X-ZK-Token", token}, {"Origin", "http://evil.example"}},
       403},
      {"script without credentials", "GET", "/zk/bridge.js", {}, 403},
      {"unknown language", "GET", "/page_xx.html", {{"X-ZK-Token", token}}, 200},
      {"language with a #", "GET", "/index_a%23b.html", {{"X-ZK-Token", token}}, 200},
      {"unknown language command", "POST", "/zk/rpc", {{"X-ZK-Token", token}}, 200},
  };
  httplib::Client client("127.0.0.1", port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = std::string(c.method) == "GET"
                   ? client.Get(c.path.c_str(), c.headers)
                   : client.Post(c.path.c_str(), c.headers, "lng:xx", "text/plain");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, c.status);
    if (c.status == 200 && std::string(c.method) == "GET") {
      EXPECT_EQ(got->body, "");
    }
  }
  EXPECT_EQ(ReadConfig().find("\"lng\""), std::string::npos) << ReadConfig();

  // The start address sets the cookie; with it alone, pages and commands pass, from localhost
  // too.
  auto start = client.Get(("/index_en.html?token=" + token).c_str());
  ASSERT_TRUE(start);
  const std::string set = start->get_header_value("Set-Cookie");
  std::smatch cookie;
  ASSERT_TRUE(std::regex_match(
      set, cookie, std::regex("(zksession=[0-9a-f]{64}); HttpOnly; SameSite=Strict; Path=/")))
      << set;
  auto page = client.Get("/index_de.html", {{"Cookie", cookie[1]}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto command = client.Post("/zk/rpc",
                             {{"Cookie", cookie[1]},
                              {"Host", "localhost:" + std::to_string(port)},
                              {"Origin", "http://localhost:" + std::to_string(port)}},
                             "debug:true", "text/plain");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 200);
  EXPECT_NE(ReadConfig().find("\"lng\": \"de\""), std::string::npos) << ReadConfig();
  EXPECT_NE(ReadConfig().find("\"Debug\": 1"), std::string::npos) << ReadConfig();
  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
}

// A huge body is refused from its head, never read: without credentials 403, with them 413
// (longer than any command); the program does not grow while the sender keeps sending.
TEST_F(ProgramTest, OversizedBodiesAreRefusedUnread) {
  Start({});
  int port = 0;
  std::string token;
  ASSERT_TRUE(PortAndToken(FirstLine(), &port, &token));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"", "HTTP/1.1 403 "},
      {"X-ZK-Token: " + token + "\r\n", "HTTP/1.1 413 "},
  };
  const long before = ResidentKiB(pid_);
  for (const auto& [credentials, answer] : cases) {
    SCOPED_TRACE(answer);
    RawClient raw(port);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send("POST /zk/rpc HTTP/1.1\r\n" + host + credentials +
                         "Content-Length: 1073741824\r\n\r\n"));
    const std::string chunk(1 << 16, 'a');
    size_t sent = 0;
    while (sent < (size_t{256} << 20) && raw.Send(chunk)) sent += chunk.size();
    EXPECT_LT(sent, size_t{256} << 20) << "the body was taken";
    EXPECT_EQ(raw.ReadToEnd().substr(0, answer.size()), answer);
  }
  EXPECT_LT(ResidentKiB(pid_) - before, 64 * 1024);
  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
}

// A head without end (one endless header line, or header lines without end) is cut off: the
// server stops taking it and closes the connection, the program does not grow, and commands
// are still answered.
TEST_F(ProgramTest, EndlessHeadsAreCutOff) {
  Start({});
  int port = 0;
  std::string token;
  ASSERT_TRUE(PortAndToken(FirstLine(), &port, &token));
  const std::string head =
      "GET /index_en.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-ZK-Token: " + token + "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {head + "X-Long: ", std::string(1 << 16, 'a')},
      {head, "X-A: b\r\n"},
  };
  const long before = ResidentKiB(pid_);
  for (const auto& [start, repeat] : cases) {
    SCOPED_TRACE(repeat.substr(0, 8));
    RawClient raw(port);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(start));
    size_t sent = 0;
    while (sent < (size_t{256} << 20) && raw.Send(repeat)) sent += repeat.size();
    EXPECT_LT(sent, size_t{256} << 20) << "the head was taken";
    EXPECT_TRUE(raw.ClosedByServer());
  }
  EXPECT_LT(ResidentKiB(pid_) - before, 16 * 1024);
  httplib::Client client("127.0.0.1", port);
  auto command = client.Post("/zk/rpc", {{"X-ZK-Token", token}}, "debug:true", "text/plain");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 200);
  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
}

// Many clients that send nothing, or one byte now and then, do not hold the page's commands;
// the server closes them when their request has not come whole in time.
TEST_F(ProgramTest, SlowClientsDoNotHoldCommands) {
  Start({});
  int port = 0;
  std::string token;
  ASSERT_TRUE(PortAndToken(FirstLine(), &port, &token));
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->connected());
    if (i % 2 == 0) {
      ASSERT_TRUE(slow.back()->Send("G"));
    }
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (size_t i = 0; i < slow.size(); i += 2) (void)slow[i]->Send("E");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20, 0);  // only to prove that it does not hang
  auto command = client.Post("/zk/rpc", {{"X-ZK-Token", token}}, "debug:true", "text/plain");
  ASSERT_TRUE(command);
  EXPECT_EQ(command->status, 200);
  EXPECT_NE(ReadConfig().find("\"Debug\": 1"), std::string::npos) << ReadConfig();
  // One that trickles and one that sends nothing: both closed by the server.
  EXPECT_TRUE(slow[0]->ClosedByServer());
  EXPECT_TRUE(slow[1]->ClosedByServer());
  done = true;
  trickle.join();
  kill(pid_, SIGTERM);
  EXPECT_EQ(Wait(), 0);
}

// Moves the calling thread (and what it starts later) into a network namespace of its own with
// its loopback interface up, so that fixed ports on 127.0.0.1 are this test's alone.
bool OwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
  close(fd);
  return up;
}

// A download from an update server that sends one byte now and then (never stalled, never
// done) is cancelled by SIGTERM: the program ends at once instead of waiting it out. The update
// server of -local is on the fixed port 42602, so this runs in a network of its own.
TEST_F(ProgramTest, StopSignalCancelsADownload) {
  if (!OwnNetwork()) GTEST_SKIP() << "needs a network namespace of its own (root)";
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(42602);
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  std::atomic<bool> asked{false};
  std::atomic<bool> done{false};
  std::thread server([&] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buf[2048];
    (void)recv(fd, buf, sizeof(buf), 0);
    asked = true;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Disposition: form-data\r\nContent-Length: 458752\r\n\r\n";
    bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (open && !done) {
      open = send(fd, "x", 1, MSG_NOSIGNAL) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    close(fd);
  });
  Start({"-local"});
  int port = 0;
  std::string token;
  ASSERT_TRUE(PortAndToken(FirstLine(), &port, &token));
  std::thread page([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    (void)client.Post("/zk/rpc", {{"X-ZK-Token", token}}, "sn:ZK1", "text/plain");
    (void)client.Post("/zk/rpc", {{"X-ZK-Token", token}}, "download", "text/plain");
  });
  for (int i = 0; i < 3000 && !asked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked);
  kill(pid_, SIGTERM);
  // Generous: only a program that waits for the download to end goes past this.
  int status = -1;
  for (int i = 0; i < 600 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  done = true;
  shutdown(listener, SHUT_RDWR);
  close(listener);
  server.join();
  page.join();
  ASSERT_TRUE(WIFEXITED(status)) << "still running 60 s after SIGTERM";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  pid_ = -1;
  std::fclose(out_);
  std::fclose(err_);
}

}  // namespace
