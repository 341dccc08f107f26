#include "logging/lvlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>

#include "logging/test_util.h"

namespace zk::logging {
namespace {

using testing::CaptureDiagnostics;
using testing::CaptureWriter;
using testing::LineCollector;
using testing::ReadFile;
using testing::TempDir;

// A logger writing to a CaptureWriter with the constant time prefix "T".
class LvWriterOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.SetHeaderFormat("T");
    CaptureDiagnostics(&log_, &diagnostics_);
  }
  void Open(TLogFlag flag = 0) { ASSERT_TRUE(log_.NewWriteBuffer(flag, &writer_).ok()); }
  // Closes the logger and returns every line written.
  std::vector<std::string> CloseAndLines() {
    log_.Close();
    return writer_.Lines();
  }

  CaptureWriter writer_;
  LineCollector diagnostics_;
  TLvLogger log_;
};

TEST_F(LvWriterOutputTest, OneLinePerRecordInOrder) {
  Open();
  EXPECT_EQ(log_.State(), LogState::kWriter);
  log_.Print(0, std::make_unique<TLogInfo>("first"));
  log_.Header(0, std::make_unique<TLogWarning>("second"));
  log_.RawPrint(std::make_unique<TLogInfo>("third"), true);
  PrintSrvMsg(log_, 0, kSrvError, "fourth");
  HeaderSrvMsg(log_, 0, kSrvWarning, "fifth");
  log_.PrintHTTP(0, THttpRequest{}, std::chrono::milliseconds(3));
  log_.Print(0, std::make_unique<TLogInfo>("a\nb\nc"));
  EXPECT_EQ(CloseAndLines(),
            (std::vector<std::string>{"T INFO first", "T WARN second", "T INFO third",
                                      "T SrvMsg ERROR fourth", "T SrvMsg WARNING fifth", "T HTTP",
                                      "T INFO a\n b\n c", "T CLOG"}));
  EXPECT_EQ(log_.State(), LogState::kClosed);
}

TEST_F(LvWriterOutputTest, DefaultHeaderFormat) {
  log_.SetHeaderFormat("");
  Open();
  EXPECT_EQ(log_.HeaderFormat(), kDefaultHeaderFormat);
  Info(log_, "x");
  auto lines = CloseAndLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{4} INFO x)")))
      << lines[0];
}

TEST_F(LvWriterOutputTest, LevelMask) {
  struct Case {
    TLogLevel mask;
    TLogLevel level;
    bool passes;
  };
  const Case cases[] = {
      {0x0004, 4, false}, {0x0004, 6, false},     {0x0004, 0, true},
      {0x0004, 1, true},  {0x0000, 0xffff, true}, {0xffff, 0, true},
  };
  for (const Case& c : cases) {
    CaptureWriter writer;
    TLvLogger log;
    log.SetHeaderFormat("T");
    log.SetLevel(c.mask);
    ASSERT_TRUE(log.NewWriteBuffer(0, &writer).ok());
    log.Print(c.level, std::make_unique<TLogInfo>("p"));
    log.Header(c.level, std::make_unique<TLogInfo>("h"));
    log.RawPrint(std::make_unique<TLogInfo>("raw"), false);  // never level-checked
    log.Close();
    std::vector<std::string> want;
    if (c.passes) want = {"T INFO p", "T INFO h"};
    want.push_back("T INFO raw");
    want.push_back("T CLOG");
    EXPECT_EQ(writer.Lines(), want) << "mask " << c.mask << " level " << c.level;
  }
}

TEST_F(LvWriterOutputTest, DropsWhenClosedOrAbsent) {
  log_.Print(0, std::make_unique<TLogInfo>("closed"));
  Info(log_, "closed");
  Open();
  log_.Print(0, nullptr);
  log_.RawPrint(nullptr, true);
  TLvLogger* absent = nullptr;
  Info(absent, "x");
  Infof(absent, "%d", 1);
  Waring(absent, "x");
  Error(absent, "x");
  Errorf(absent, "%d", 1);
  Panic(absent, "not fatal without a logger");
  Panicf(absent, "%s", "neither");
  PrintSrvMsg(absent, 0, kSrvInfo, "x");
  HeaderSrvMsg(nullptr, 0, kSrvInfo, "x");
  EXPECT_EQ(CloseAndLines(), std::vector<std::string>{"T CLOG"});
}

TEST_F(LvWriterOutputTest, HelpersJoinValues) {
  Open();
  Info(log_, 1, 2);
  Info(log_, "n=", 7, ' ', 1.5, true);
  Infof(log_, "%d|%s", 42, "z");
  Waring(log_, "w", 3);
  EXPECT_EQ(CloseAndLines(), (std::vector<std::string>{"T INFO 12", "T INFO n=7 1.5true",
                                                       "T INFO 42|z", "T WARN w3", "T CLOG"}));
}

TEST_F(LvWriterOutputTest, SecondOpenRefused) {
  Open();
  CaptureWriter other;
  LogStatus s = log_.NewWriteBuffer(0, &other);
  EXPECT_EQ(s.error, LogError::kAlreadyOpen);
  EXPECT_EQ(s.text, "channel ready open");
  s = log_.NewConsoleEx(0, stderr);
  EXPECT_EQ(s.text, "channel ready open");
  s = log_.NewConsole(0);
  EXPECT_EQ(s.text, "channel ready open");
  TempDir dir;
  s = log_.NewFile(0, dir.path());
  EXPECT_EQ(s.error, LogError::kAlreadyOpen);
  EXPECT_EQ(s.text, "chanel ready open");
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(log_.State(), LogState::kWriter);
  Info(log_, "still here");  // the first writer still runs
  EXPECT_EQ(CloseAndLines(), (std::vector<std::string>{"T INFO still here", "T CLOG"}));
  EXPECT_TRUE(other.Lines().empty());
}

TEST_F(LvWriterOutputTest, ReopenKeepsHasData) {
  Open();
  log_.Header(0, std::make_unique<TLogInfo>("h"));
  log_.Close();
  EXPECT_FALSE(log_.HasData());
  Open();
  Info(log_, "d");
  log_.Close();
  EXPECT_TRUE(log_.HasData());
  Open();
  log_.Close();
  EXPECT_TRUE(log_.HasData());  // never cleared
  EXPECT_EQ(writer_.Lines().size(), 5u);
}

TEST_F(LvWriterOutputTest, NullWriterWritesNothing) {
  ASSERT_TRUE(log_.NewWriteBuffer(0, nullptr).ok());
  Info(log_, "x");
  log_.Close();
  EXPECT_TRUE(log_.HasData());
}

TEST_F(LvWriterOutputTest, DebugEchoes) {
  log_.SetDebug(true);
  log_.SetMarker("m1");
  Open();
  int line = __LINE__ + 1;
  Error(log_, "x", 2);
  log_.Close();
  EXPECT_EQ(diagnostics_.Lines(),
            (std::vector<std::string>{"Lvlog error: x\n2", "lvlog_test.cc:" + std::to_string(line),
                                      "Lvlog end m1"}));
}

TEST(LvConsoleOutput, WritesLinesWithLineFeed) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  TLvLogger log;
  log.SetHeaderFormat("T");
  log.SetDebug(true);
  LineCollector diagnostics;
  CaptureDiagnostics(&log, &diagnostics);
  ASSERT_TRUE(log.NewConsoleEx(0, file).ok());
  EXPECT_EQ(log.State(), LogState::kConsole);
  Info(log, "a\nb");
  log.Close();
  std::string text(64, '\0');
  std::rewind(file);
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  EXPECT_EQ(text, "T INFO a\n b\nT CLOG\n");
  EXPECT_EQ(diagnostics.Lines(), std::vector<std::string>{"LvLog end "});
}

// --- Stack traces ---

TEST_F(LvWriterOutputTest, ErrorCarriesStackTrace) {
  struct Case {
    TLogFlag flag;
    std::string frame;  // the caller's frame as the trace shows it
  };
  const std::string base = "lvlog_test.cc:";
  const Case cases[] = {
      {0, base},
      {kLogStackShort, base},
      {kLogStackShort | kLogStackFull, base},
      {kLogStackFull, std::string(__FILE__) + ":"},
      {4, ""},
  };
  for (const Case& c : cases) {
    CaptureWriter writer;
    TLvLogger log;
    log.SetHeaderFormat("T");
    ASSERT_TRUE(log.NewWriteBuffer(c.flag, &writer).ok());
    int line = __LINE__ + 1;
    Error(log, "x");
    Errorf(log, "%d", 5);
    log.Close();
    auto frame = [&](int at) { return c.frame.empty() ? "" : c.frame + std::to_string(at); };
    // The first frame follows the description's line feed: the record's blank and the
    // continuation blank.
    EXPECT_EQ(writer.Lines(), (std::vector<std::string>{"T PANIC x\n  " + frame(line),
                                                        "T PANIC 5 " + frame(line + 1), "T CLOG"}))
        << "flag " << int{c.flag};
  }
}

TEST(LvStack, CallerFrame) {
  int line = __LINE__ + 1;
  EXPECT_EQ(GetStack(true), "lvlog_test.cc:" + std::to_string(line));
  line = __LINE__ + 1;
  EXPECT_EQ(GetStack(false), std::string(__FILE__) + ":" + std::to_string(line));
  EXPECT_EQ(GetStack(true, CallSite{"a/b\\c.cc", 9}), "c.cc:9");
}

TEST(LvPanicDeathTest, HandsInAndDies) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TLvLogger log;
        CaptureWriter writer;
        if (log.NewWriteBuffer(0, &writer).ok()) Panic(log, 1, 2);
      },
      "panic: 1 2");
  EXPECT_DEATH(
      {
        TLvLogger log;
        if (log.NewWriteBuffer(0, nullptr).ok()) Panicf(log, "%s-%d", "f", 3);
      },
      "panic: f-3");
}

// --- HTTP ---

TEST(LvHttp, IPFromHeader) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  const Case cases[] = {
      {{}, "127.0.0.1:5000"},
      {{{"X-Forwarded-For", "10.0.0.1"}, {"X-Real-Ip", "10.0.0.2"}}, "10.0.0.1"},
      {{{"x-forwarded-for", ""}, {"x-real-ip", "10.0.0.2"}}, "10.0.0.2"},
      {{{"X-Real-IP", ""}}, "127.0.0.1:5000"},
      {{{"X-FORWARDED-FOR", "a"}, {"X-Forwarded-For", "b"}}, "a"},
  };
  for (const Case& c : cases) {
    THttpRequest request;
    request.RemoteAddr = "127.0.0.1:5000";
    request.Headers = c.headers;
    EXPECT_EQ(IPFromHeader(request), c.want);
  }
}

TEST(LvHttp, RecordFromRequest) {
  THttpRequest request{"POST",
                       "HTTP/1.0",
                       "/a?b=1",
                       "127.0.0.1:80",
                       {{"Accept-Language", "da"},
                        {"accept-language", "en"},
                        {"Referer", "r"},
                        {"User-Agent", "u"},
                        {"Cookie", "c1"},
                        {"Cookie", "c2"},
                        {"X-Real-Ip", "127.0.0.9"}}};
  THttpLog log = NewHttpLog(request, std::chrono::microseconds(1500));
  EXPECT_EQ(log.Method, THttpTypReq::kPost);
  EXPECT_EQ(log.Protocol, THttpTypProt::kHttp10);
  EXPECT_EQ(log.RemoteAddr, "127.0.0.9");
  EXPECT_EQ(log.RequestURI, "/a?b=1");
  EXPECT_EQ(log.AccLang, (std::vector<std::string>{"da", "en"}));
  EXPECT_EQ(log.Refer, std::vector<std::string>{"r"});
  EXPECT_EQ(log.UserAgent, std::vector<std::string>{"u"});
  EXPECT_EQ(log.Cookies, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(log.RespTime, 1500000);
  EXPECT_EQ(log.ResLen, 0);
  EXPECT_EQ(log.Status, 0);

  struct Case {
    std::string method, proto;
    THttpTypReq want_method;
    THttpTypProt want_proto;
  };
  const Case cases[] = {
      {"GET", "HTTP/1.1", THttpTypReq::kGet, THttpTypProt::kHttp11},
      {"HEAD", "HTTP/2.0", THttpTypReq::kHead, THttpTypProt::kOther},
      {"PUT", "", THttpTypReq::kOther, THttpTypProt::kOther},
      {"get", "http/1.1", THttpTypReq::kOther, THttpTypProt::kOther},
  };
  for (const Case& c : cases) {
    THttpLog l = NewHttpLog(THttpRequest{c.method, c.proto, "", "", {}}, {});
    EXPECT_EQ(l.Method, c.want_method) << c.method;
    EXPECT_EQ(l.Protocol, c.want_proto) << c.proto;
  }
}

// --- Log files ---

class LvFileOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.SetHeaderFormat("T");
    CaptureDiagnostics(&log_, &diagnostics_);
  }
  std::filesystem::path OpenAndFind() {
    auto before = std::chrono::system_clock::now();
    LogStatus s = log_.NewFile(0, dir_.path());
    auto after = std::chrono::system_clock::now();
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_EQ(log_.State(), LogState::kFile);
    auto files = dir_.Files();
    EXPECT_EQ(files.size(), 1u);
    if (files.size() != 1) return {};
    std::string name = files[0].filename().string();
    EXPECT_TRUE(name == LogFileName(before) || name == LogFileName(after)) << name;
    return files[0];
  }

  TempDir dir_;
  LineCollector diagnostics_;
  TLvLogger log_;
};

TEST_F(LvFileOutputTest, KeepsFileWithDataLastLineClog) {
  std::filesystem::path path = OpenAndFind();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  log_.Header(0, std::make_unique<TLogInfo>("head"));
  Info(log_, "a\nb");
  log_.Close();
  EXPECT_EQ(ReadFile(path), "T INFO head\nT INFO a\n b\nT CLOG\n");
  EXPECT_TRUE(diagnostics_.Lines().empty());
}

TEST_F(LvFileOutputTest, HeaderOnlyFileDeletedOnClose) {
  struct Case {
    const char* name;
    void (*hand_in)(TLvLogger&);
  };
  const Case cases[] = {
      {"nothing", [](TLvLogger&) {}},
      {"header", [](TLvLogger& log) { log.Header(0, std::make_unique<TLogInfo>("h")); }},
      {"raw header", [](TLvLogger& log) { log.RawPrint(std::make_unique<TLogInfo>("h"), false); }},
      {"server header", [](TLvLogger& log) { HeaderSrvMsg(log, 0, kSrvInfo, "h"); }},
  };
  for (const Case& c : cases) {
    TLvLogger log;
    ASSERT_TRUE(log.NewFile(kLogStackFull, dir_.path()).ok());
    EXPECT_EQ(dir_.Files().size(), 1u) << c.name;
    c.hand_in(log);
    log.Close();
    EXPECT_TRUE(dir_.Files().empty()) << c.name;
  }
}

TEST_F(LvFileOutputTest, OpenFailureLeavesClosed) {
  LogStatus s = log_.NewFile(0, dir_.path() / "missing");
  EXPECT_EQ(s.error, LogError::kFileOpen);
  EXPECT_EQ(s.sys, std::errc::no_such_file_or_directory);
  EXPECT_EQ(log_.State(), LogState::kClosed);
  log_.Close();
  EXPECT_TRUE(s.text.find("missing") != std::string::npos) << s.text;
}

TEST_F(LvFileOutputTest, AppendsWhenReopenedInTheSameSecond) {
  // Two openings within one second name the same file, which is then appended to.
  std::filesystem::path path = OpenAndFind();
  Info(log_, "one");
  log_.Close();
  ASSERT_TRUE(log_.NewFile(0, dir_.path()).ok());
  Info(log_, "two");
  log_.Close();
  std::string text;
  for (const auto& file : dir_.Files()) text += ReadFile(file);
  EXPECT_NE(text.find("T INFO one\nT CLOG\n"), std::string::npos);
  EXPECT_NE(text.find("T INFO two\nT CLOG\n"), std::string::npos);
}

TEST_F(LvFileOutputTest, SizeLimitStopsWriting) {
  std::filesystem::path path = OpenAndFind();
  std::filesystem::resize_file(path, kMaxLogFileSize);  // sparse: takes no disk space
  Info(log_, "dropped");
  Info(log_, "dropped too");
  log_.Close();
  EXPECT_EQ(std::filesystem::file_size(path), kMaxLogFileSize);
  EXPECT_EQ(diagnostics_.Lines(), std::vector<std::string>{"Log file to big: " + path.string()});
  EXPECT_EQ(log_.State(), LogState::kClosed);
}

TEST_F(LvFileOutputTest, LineStartingBelowTheLimitIsWhole) {
  std::filesystem::path path = OpenAndFind();
  std::filesystem::resize_file(path, kMaxLogFileSize - 1);
  Info(log_, "last");
  Info(log_, "dropped");
  log_.Close();
  EXPECT_EQ(std::filesystem::file_size(path),
            kMaxLogFileSize - 1 + std::string("T INFO last\n").size());
  EXPECT_EQ(diagnostics_.Lines().size(), 1u);
}

}  // namespace
}  // namespace zk::logging
