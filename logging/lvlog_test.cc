/*
 * Checks the observable behaviour of the leveled logger TLvLogger: records go through a
 * CaptureWriter, a console FILE or a log file, each prefixed by the header format, filtered by a
 * level mask, with stack traces on errors, HTTP request records and panics that end the process.
 * The fixtures set the header format to "T" so whole lines compare exactly. CaptureDiagnostics
 * routes the logger's own messages into a LineCollector. The helpers Frames, IsModuleFrame and
 * ExpectOuterFrames split a trace into frames and check the shape of each frame. The file tests
 * cover permissions, naming, deletion of header-only files and the size limit.
 */
#include "logging/lvlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "logging/test_util.h"

namespace zk::logging {
namespace {

using testing::CaptureDiagnostics;
using testing::CaptureWriter;
using testing::LineCollector;
using testing::ReadFile;
using testing::TempDir;

// Splits a stack trace into its frames; checks that there are at most kMaxStackFrames.
std::vector<std::string> Frames(const std::string& stack) {
  std::vector<std::string> frames;
  // Looping while at <= size yields an empty last frame when the text ends in a line feed, e.g.
  // "a\n" gives {"a", ""}, while "a\nb" gives {"a", "b"}; an empty stack gives one empty frame.
  for (size_t at = 0; at <= stack.size();) {
    size_t end = std::min(stack.find('\n', at), stack.size());
    frames.push_back(stack.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_LE(frames.size(), kMaxStackFrames);
  return frames;
}

// "<module>:0x<hex digits>": a module without blanks, and without a slash when `short_names`.
bool IsModuleFrame(const std::string& frame, bool short_names) {
  // rfind takes the last ":0x", so "libc.so.6:0x1a2b" splits into module "libc.so.6" and digits
  // "1a2b"; colon 0 rejects an empty module, colon + 3 == size rejects empty digits.
  size_t colon = frame.rfind(":0x");
  if (colon == std::string::npos || colon == 0 || colon + 3 == frame.size()) return false;
  std::string module = frame.substr(0, colon);
  std::string digits = frame.substr(colon + 3);
  if (module.find(' ') != std::string::npos) return false;
  if (short_names && module.find('/') != std::string::npos) return false;
  // Only lowercase hex digits are accepted, so "0x1A" fails.
  return digits.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Frames beyond the call site: "<module>:0x<hex>", the module a base name when `short_names`.
void ExpectOuterFrames(const std::vector<std::string>& frames, bool short_names) {
  // ASSERT returns from this void helper, so the loop below never runs on a trace holding only the
  // call site.
  ASSERT_GE(frames.size(), 2u) << "no frame beyond the call site";
  // Index 0 is skipped because callers check the call-site frame themselves.
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_TRUE(IsModuleFrame(frames[i], short_names)) << frames[i];
  }
}

// A logger writing to a CaptureWriter with the constant time prefix "T".
class LvWriterOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.SetHeaderFormat("T");
    // SetUp runs before each test, so every test starts with header "T" and empty diagnostics.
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

// Every output path gives one element per record: continuation lines of "a\nb\nc" are indented by
// a blank inside the same element, an empty request prints "T HTTP", and Close appends "T CLOG"
// and moves the state to kClosed.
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

// An empty header format falls back to kDefaultHeaderFormat once opened.
TEST_F(LvWriterOutputTest, DefaultHeaderFormat) {
  log_.SetHeaderFormat("");
  Open();
  EXPECT_EQ(log_.HeaderFormat(), kDefaultHeaderFormat);
  Info(log_, "x");
  auto lines = CloseAndLines();
  ASSERT_EQ(lines.size(), 2u);
  // hh:mm:ss.ffff, then the record.
  const std::string shape = "00:00:00.0000 INFO x";
  ASSERT_EQ(lines[0].size(), shape.size()) << lines[0];
  // A '0' in shape stands for any digit, so "12:34:56.7890 INFO x" matches while a letter or a
  // missing separator does not.
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = lines[0][i] >= '0' && lines[0][i] <= '9';
    EXPECT_TRUE(shape[i] == '0' ? digit : lines[0][i] == shape[i]) << lines[0];
  }
}

TEST_F(LvWriterOutputTest, LevelMask) {
  struct Case {
    TLogLevel mask;
    TLogLevel level;
    bool passes;
  };
  // The cases fit a rule that drops a record whose level shares a bit with the mask: 6 & 4 = 4 is
  // dropped, 1 & 4 = 0 passes, and a zero mask or zero level always passes.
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
    // Print and Header are filtered the same way, while the raw record and the closing line appear
    // in every case.
    if (c.passes) want = {"T INFO p", "T INFO h"};
    want.push_back("T INFO raw");
    want.push_back("T CLOG");
    EXPECT_EQ(writer.Lines(), want) << "mask " << c.mask << " level " << c.level;
  }
}

// Records sent before Open and null records are dropped, and every helper takes a null logger
// without effect; Panic and Panicf on a null logger do not end the process.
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
  // Only the closing line reaches the writer.
  EXPECT_EQ(CloseAndLines(), std::vector<std::string>{"T CLOG"});
}

TEST_F(LvWriterOutputTest, HelpersJoinValues) {
  Open();
  // Helper arguments are joined without separators: 1 and 2 give "12", and true prints as "true".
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
  // While a channel is open, each New* call returns kAlreadyOpen and leaves the first writer in
  // place; the file variant reports its own text as asserted below.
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
  // A refused NewFile creates no file in the directory.
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_EQ(log_.State(), LogState::kWriter);
  Info(log_, "still here");  // the first writer still runs
  EXPECT_EQ(CloseAndLines(), (std::vector<std::string>{"T INFO still here", "T CLOG"}));
  EXPECT_TRUE(other.Lines().empty());
}

TEST_F(LvWriterOutputTest, ReopenKeepsHasData) {
  // Header-only output leaves HasData false; one Info sets it, and a later empty open and close
  // keeps it set. The writer then holds 5 lines: "h", CLOG, "d", CLOG, CLOG.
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
  // A null writer is accepted; records are counted by HasData though nothing is written.
  ASSERT_TRUE(log_.NewWriteBuffer(0, nullptr).ok());
  Info(log_, "x");
  log_.Close();
  EXPECT_TRUE(log_.HasData());
}

TEST_F(LvWriterOutputTest, DebugEchoes) {
  log_.SetDebug(true);
  log_.SetMarker("m1");
  // With debug on, Error also echoes to the diagnostics: the description with its arguments, then
  // a trace whose first frame is the call site, and at Close the end line carrying the marker.
  Open();
  // The next line's number is taken so the expected frame names the Error call.
  int line = __LINE__ + 1;
  Error(log_, "x", 2);
  log_.Close();
  std::vector<std::string> lines = diagnostics_.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Lvlog error: x\n2");
  EXPECT_EQ(Frames(lines[1])[0], "lvlog_test.cc:" + std::to_string(line));  // then outer frames
  EXPECT_EQ(lines[2], "Lvlog end m1");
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
  // 64 bytes is enough for the expected 19-byte text; resize keeps only what fread returned.
  std::string text(64, '\0');
  std::rewind(file);
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  EXPECT_EQ(text, "T INFO a\n b\nT CLOG\n");
  // Debug mode on the console adds only the end line, here with an empty marker.
  EXPECT_EQ(diagnostics.Lines(), std::vector<std::string>{"LvLog end "});
}

// --- Stack traces ---

TEST_F(LvWriterOutputTest, ErrorCarriesStackTrace) {
  // The cases show that flag 0 and kLogStackShort give base names, kLogStackFull alone gives the
  // full __FILE__ path, both together still give base names, and flag 4 gives no frames at all.
  // Error and Errorf both write at PANIC level.
  struct Case {
    TLogFlag flag;
    std::string frame;  // the caller's frame as the trace shows it
    bool short_names;
  };
  const std::string base = "lvlog_test.cc:";
  const Case cases[] = {
      {0, base, true},
      {kLogStackShort, base, true},
      {kLogStackShort | kLogStackFull, base, true},
      {kLogStackFull, std::string(__FILE__) + ":", false},
      {4, "", false},
  };
  for (const Case& c : cases) {
    CaptureWriter writer;
    TLvLogger log;
    log.SetHeaderFormat("T");
    ASSERT_TRUE(log.NewWriteBuffer(c.flag, &writer).ok());
    // Error sits on the next line and Errorf on the line after it.
    int line = __LINE__ + 1;
    Error(log, "x");
    Errorf(log, "%d", 5);
    log.Close();
    std::vector<std::string> lines = writer.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "T CLOG");
    // With no trace, Error still writes its line feed and indent, and Errorf its trailing blank.
    if (c.frame.empty()) {
      EXPECT_EQ(lines[0], "T PANIC x\n  ");
      EXPECT_EQ(lines[1], "T PANIC 5 ");
      continue;
    }
    // The first frame follows the description's line feed: the record's blank and the
    // continuation blank; every further frame is indented by one blank.
    const std::string first = "T PANIC x\n  " + c.frame + std::to_string(line);
    ASSERT_EQ(lines[0].substr(0, first.size()), first) << "flag " << int{c.flag};
    // The rest starts with a line feed, so Frames returns "" first and then frames each led by a
    // single blank.
    std::vector<std::string> frames = Frames(lines[0].substr(first.size()));
    ASSERT_EQ(frames[0], "");  // the line feed that ends the first frame
    for (size_t i = 1; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].substr(0, 1), " ");
      ASSERT_NE(frames[i].substr(1, 1), " ");
      frames[i].erase(0, 1);
    }
    // Putting the call site back at index 0 keeps ExpectOuterFrames from checking it.
    frames[0] = c.frame;  // the call site, checked above
    ExpectOuterFrames(frames, c.short_names);
    // Errorf puts the trace after a blank on the same line, and the next frame follows "\n ".
    const std::string second = "T PANIC 5 " + c.frame + std::to_string(line + 1) + "\n ";
    EXPECT_EQ(lines[1].substr(0, second.size()), second);
  }
}

TEST(LvStack, CallerFrameThenOuterFrames) {
  // GetStack(true) gives base names and GetStack(false) full paths, with the caller's file and
  // line first.
  int line = __LINE__ + 1;
  std::vector<std::string> frames = Frames(GetStack(true));
  EXPECT_EQ(frames[0], "lvlog_test.cc:" + std::to_string(line));
  ExpectOuterFrames(frames, true);
  line = __LINE__ + 1;
  frames = Frames(GetStack(false));
  EXPECT_EQ(frames[0], std::string(__FILE__) + ":" + std::to_string(line));
  ExpectOuterFrames(frames, false);
  // Without the caller's return address there is nothing beyond the call site.
  EXPECT_EQ(GetStack(true, CallSite{"a/b\\c.cc", 9}), "c.cc:9");
}

// Nested calls deeper than the trace allows: the trace stops at kMaxStackFrames.
[[gnu::noinline]] std::string Deep(int depth) {
  // Thirty nested calls, each a real frame because of noinline, are more than the trace keeps.
  if (depth == 0) return GetStack(true);
  std::string s = Deep(depth - 1);
  asm volatile("" ::: "memory");  // keeps the recursion from becoming a loop
  return s;
}

// The trace is cut to exactly kMaxStackFrames frames.
TEST(LvStack, AtMostFifteenFrames) { EXPECT_EQ(Frames(Deep(30)).size(), kMaxStackFrames); }

TEST(LvPanicDeathTest, HandsInAndDies) {
  // The threadsafe style runs the child in a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Panic ends the process and prints its arguments joined by a blank, so 1 and 2 give "panic: 1
  // 2".
  EXPECT_DEATH(
      {
        TLvLogger log;
        CaptureWriter writer;
        if (log.NewWriteBuffer(0, &writer).ok()) Panic(log, 1, 2);
      },
      "panic: 1 2");
  // The process also dies with a null writer.
  EXPECT_DEATH(
      {
        TLvLogger log;
        if (log.NewWriteBuffer(0, nullptr).ok()) Panicf(log, "%s-%d", "f", 3);
      },
      "panic: f-3");
}

TEST(LvPanicDeathTest, QueuedLinesAndPanicReachTheFile) {
  // The child is forked, so it writes into the directory this test made.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  EXPECT_DEATH(
      {
        TLvLogger log;
        log.SetHeaderFormat("T");
        if (log.NewFile(0, dir.path()).ok()) {
          // Lines queued before the panic reach the file before the process ends.
          Info(log, "before");
          Panic(log, "now");
        }
      },
      "panic: now");
  std::vector<std::filesystem::path> files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  std::string text = ReadFile(files[0]);
  // "T INFO before\n" is 14 bytes and "T PANIC" 7, so the first 21 bytes hold the info line and
  // the start of the panic line.
  EXPECT_EQ(text.substr(0, 21), "T INFO before\nT PANIC") << text;
  EXPECT_NE(text.find("T PANIC now lvlog_test.cc:"), std::string::npos) << text;
}

TEST(LvDrain, WaitsForQueuedLines) {
  CaptureWriter writer;
  TLvLogger log;
  log.SetHeaderFormat("T");
  // Drain returns false while no channel is open.
  EXPECT_FALSE(log.Drain(std::chrono::milliseconds(100)));  // closed
  ASSERT_TRUE(log.NewWriteBuffer(0, &writer).ok());
  for (int i = 0; i < 1000; ++i) Info(log, i);
  // After Drain returns true, all 1000 queued records are written in order; the closing line comes
  // only at Close.
  ASSERT_TRUE(log.Drain(std::chrono::seconds(60)));
  EXPECT_EQ(writer.Lines().size(), 1000u);
  EXPECT_EQ(writer.Lines().back(), "T INFO 999");
  log.Close();
}

// --- HTTP ---

TEST(LvHttp, IPFromHeader) {
  // X-Forwarded-For wins over X-Real-Ip, header names match without regard to case, an empty value
  // is skipped, the first of duplicate names is used, and with no usable header the remote address
  // is returned with its port.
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
  // Repeated headers are collected in order whatever their case, the client address comes from
  // X-Real-Ip, and 1500 microseconds is stored as 1500000, i.e. in nanoseconds; length and status
  // stay zero.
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
  // Method and protocol must match exactly and in upper case; anything else maps to kOther.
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
    // The clock is read on both sides of NewFile so the name matches either second if the open
    // crosses a second boundary.
    auto before = std::chrono::system_clock::now();
    LogStatus s = log_.NewFile(0, dir_.path());
    auto after = std::chrono::system_clock::now();
    EXPECT_TRUE(s.ok()) << s.text;
    EXPECT_EQ(log_.State(), LogState::kFile);
    auto files = dir_.Files();
    EXPECT_EQ(files.size(), 1u);
    // An empty path is returned when the file count is wrong, after the expectation has already
    // failed.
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
  // The log file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  log_.Header(0, std::make_unique<TLogInfo>("head"));
  Info(log_, "a\nb");
  log_.Close();
  EXPECT_EQ(ReadFile(path), "T INFO head\nT INFO a\n b\nT CLOG\n");
  // A kept file writes nothing to the diagnostics.
  EXPECT_TRUE(diagnostics_.Lines().empty());
}

TEST_F(LvFileOutputTest, HeaderOnlyFileDeletedOnClose) {
  struct Case {
    const char* name;
    void (*hand_in)(TLvLogger&);
  };
  // Header, raw print with false, and HeaderSrvMsg all count as header-only, so in each case Close
  // deletes the file, just as for an empty one.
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
  // A missing directory yields kFileOpen with the system error, the state stays closed, Close on
  // the closed logger is allowed, and the text names the path.
  LogStatus s = log_.NewFile(0, dir_.path() / "missing");
  EXPECT_EQ(s.error, LogError::kFileOpen);
  EXPECT_EQ(s.sys, std::errc::no_such_file_or_directory);
  EXPECT_EQ(log_.State(), LogState::kClosed);
  log_.Close();
  EXPECT_TRUE(s.text.find("missing") != std::string::npos) << s.text;
}

// Fourteen digits, "07" and ".loglv".
bool IsPlainLogName(const std::string& name) {
  // The 22 characters are 16 digits, the last two being "07", followed by ".loglv".
  return name.size() == 22 && name.find_first_not_of("0123456789") == 16 &&
         name.substr(14) == "07.loglv";
}

TEST_F(LvFileOutputTest, TwoLoggersInOneDirectoryGetAFileEach) {
  // Opened within the same second as a rule: the second file takes a suffix.
  std::filesystem::path first = OpenAndFind();
  // The second logger takes stem plus "-1.loglv", or a plain name if the clock has moved into the
  // next second.
  TLvLogger other;
  other.SetHeaderFormat("T");
  ASSERT_TRUE(other.NewFile(0, dir_.path()).ok());
  std::vector<std::filesystem::path> files = dir_.Files();
  ASSERT_EQ(files.size(), 2u);
  std::filesystem::path second = files[0] == first ? files[1] : files[0];
  std::string stem = first.stem().string();
  EXPECT_TRUE(second.filename() == stem + "-1.loglv" || IsPlainLogName(second.filename().string()))
      << second;
  // The first writes a header only and deletes its own file; the other's lines stay.
  log_.Header(0, std::make_unique<TLogInfo>("head"));
  Info(other, "data");
  log_.Close();
  other.Close();
  EXPECT_EQ(dir_.Files(), std::vector<std::filesystem::path>{second});
  EXPECT_EQ(ReadFile(second), "T INFO data\nT CLOG\n");
}

TEST_F(LvFileOutputTest, HeaderOnlyFileKeptWhenSomeoneElseWroteToIt) {
  std::filesystem::path path = OpenAndFind();
  log_.Header(0, std::make_unique<TLogInfo>("head"));
  // Draining first puts "head" on disk before the foreign line, so the expected order holds.
  ASSERT_TRUE(log_.Drain(std::chrono::seconds(60)));
  {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("foreign\n", f);
    std::fclose(f);
  }
  // The file changed by another writer, so Close keeps it even though this logger wrote only a
  // header.
  log_.Close();
  EXPECT_EQ(ReadFile(path), "T INFO head\nforeign\nT CLOG\n");
}

TEST_F(LvFileOutputTest, NameTakenByAnotherFileGetsASuffix) {
  // Every name of this second and the next is taken, but for the suffixes.
  auto now = std::chrono::system_clock::now();
  // Both the current and the next second are taken, so NewFile must use a suffixed name whenever
  // it runs.
  for (auto t : {now, now + std::chrono::seconds(1)}) {
    std::FILE* f = std::fopen((dir_.path() / LogFileName(t)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not ours\n", f);
    std::fclose(f);
  }
  ASSERT_TRUE(log_.NewFile(0, dir_.path()).ok());
  log_.Close();  // nothing written: its own file goes, the others stay
  for (const auto& file : dir_.Files()) EXPECT_EQ(ReadFile(file), "not ours\n") << file;
  EXPECT_EQ(dir_.Files().size(), 2u);
}

TEST_F(LvFileOutputTest, SizeLimitStopsWriting) {
  std::filesystem::path path = OpenAndFind();
  // With the file already at kMaxLogFileSize, every record is refused, one diagnostic names the
  // path, no closing line is written and the state ends closed.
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
  // One byte below the limit, "T INFO last\n" (12 bytes) is still written whole, ending at
  // kMaxLogFileSize + 11; the next record is then refused with a single diagnostic.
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
