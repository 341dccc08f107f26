/*
 * Checks the logger's text helpers and record texts against literal expected strings. It covers
 * the default text forms of values, the three ways of joining them, printf formatting, indentation
 * of continuation lines, time patterns and log file names. Time points are built from local
 * calendar fields through mktime, so the expected texts hold in any time zone. The last test
 * checks each record type's Print text.
 */
#include "logging/log_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <system_error>

#include "logging/log_struct.h"

namespace zk::logging {
namespace {

// The enumerator has the value 3 so that the expected "3" can only come from its underlying
// number.
enum class Colour { kRed = 3 };

TEST(LvText, DefaultTextForms) {
  const char* null_text = nullptr;
  EXPECT_EQ(ConcatText("ab", std::string("cd"), std::string_view("ef")), "abcdef");
  EXPECT_EQ(ConcatText('x', true, false), "xtruefalse");
  EXPECT_EQ(ConcatText(-12, 34u, uint8_t{200}, int64_t{-9000000000}), "-1234200-9000000000");
  // 2.0f prints as "2", and 0.1 prints as "0.1" rather than a long expansion, because floats use
  // the shortest form that reads back to the same value.
  EXPECT_EQ(ConcatText(1.5, 0.1, 2.0f), "1.50.12");
  EXPECT_EQ(ConcatText(Colour::kRed), "3");
  // A literal nullptr and a null char pointer take different branches of AppendText, yet both
  // print <nil>.
  EXPECT_EQ(ConcatText(nullptr, null_text), "<nil><nil>");
  EXPECT_EQ(ConcatText(std::make_error_code(std::errc::permission_denied)),
            std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(ConcatText(TLogInfo("x")), "INFO x");
  EXPECT_EQ(ConcatText(reinterpret_cast<const void*>(0x1f)), "0x1f");
}

TEST(LvText, Joining) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {ConcatText(1, 2), "12"},
      {ConcatText(), ""},
      {ConcatLines("x"), "x\n"},
      {ConcatLines(1, "b"), "1\nb\n"},
      {SpacedText(1, 2), "1 2"},
      {SpacedText("a", 1), "a1"},
      {SpacedText(1, "a", 2), "1a2"},
      {SpacedText(1.5, true, 7), "1.5 true 7"},
      {SpacedText('c', 1), "c1"},
      {SpacedText("a", "b"), "ab"},
      {Format("%d-%s-%04x", 3, "z", 255u), "3-z-00ff"},
  };
  // Each case is built while the array is initialised, so a failure shows only the two strings.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LvText, LongFormattedText) {
  std::string long_text(1000, 'q');
  // 1000 characters plus the two brackets must come back whole, 1002 characters, with nothing cut
  // off.
  EXPECT_EQ(Format("<%s>", long_text.c_str()), "<" + long_text + ">");
}

TEST(LvText, ContinuationLinesIndentedByOneBlank) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"a\nb\nc", "a\n b\n c"}, {"a", "a"}, {"", ""}, {"a\n", "a\n "}, {"\n\n", "\n \n "},
  };
  for (const Case& c : cases) {
    // The prefix shows that AppendIndented appends and leaves earlier text alone.
    std::string out = "> ";
    AppendIndented(c.text, &out);
    EXPECT_EQ(out, "> " + std::string(c.want)) << "text: " << c.text;
  }
}

// A local time point, independent of the machine's time zone.
std::chrono::system_clock::time_point LocalPoint(int year, int month, int day, int hour, int minute,
                                                 int second, std::chrono::nanoseconds fraction) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies to that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

TEST(LvText, TimeFormats) {
  // 251789000 ns: %4f keeps the first four digits, 2517, and drops the rest instead of rounding.
  auto t = LocalPoint(2024, 3, 5, 14, 3, 7, std::chrono::nanoseconds(251789000));
  struct Case {
    std::string_view pattern;
    std::string_view want;
  };
  const Case cases[] = {
      {kDefaultHeaderFormat, "14:03:07.2517"},  // truncated, not rounded
      {"%Y-%m-%d %1f %9f", "2024-03-05 2 251789000"},
      {"%f|%%f|%%|x", "251789|%f|%|x"},
      {"T", "T"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TimeFormat format(c.pattern);
    EXPECT_EQ(format.Format(t), c.want) << "pattern: " << c.pattern;
  }
  // The text kept for one second does not leak into the next.
  TimeFormat format("%S.%2f");
  EXPECT_EQ(format.Format(t), "07.25");
  // The second changes while the fraction stays .25, so the cached text for second 07 must not be
  // reused.
  EXPECT_EQ(format.Format(t + std::chrono::seconds(1)), "08.25");
}

TEST(LvText, LogFileName) {
  // A fraction of 999 ms must not round the seconds up: the name keeps 07, followed by the
  // constant "07".
  auto t = LocalPoint(2024, 3, 5, 4, 3, 7, std::chrono::nanoseconds(999000000));
  EXPECT_EQ(LogFileName(t), "2024030504030707.loglv");
}

TEST(LvRecords, Texts) {
  struct Case {
    std::unique_ptr<ILogStruct> record;
    std::string_view want;
  };
  Case cases[] = {
      {std::make_unique<TLogInfo>("x y"), "INFO x y"},
      {std::make_unique<TLogWarning>("w"), "WARN w"},
      {std::make_unique<TLogPanic>("d\n", "f.cc:1"), "PANIC d\n f.cc:1"},
      {std::make_unique<TLogClose>(), "CLOG"},
      {std::make_unique<TSrvLogMsg>(kSrvInfo, "m"), "SrvMsg INFO m"},
      {std::make_unique<TSrvLogMsg>(kSrvWarning, "m"), "SrvMsg WARNING m"},
      {std::make_unique<TSrvLogMsg>(kSrvError, "m"), "SrvMsg ERROR m"},
      {std::make_unique<TSrvLogMsg>(3, "m"), "SrvMsg UNKNOW m"},
      {std::make_unique<TSrvLogMsg>(255, "m"), "SrvMsg UNKNOW m"},
      {std::make_unique<THttpLog>(), "HTTP"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record->Print(), c.want);
}

}  // namespace
}  // namespace zk::logging
