#include "tools/zkctl/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zk::ctl {
namespace {

using std::chrono::milliseconds;

TEST(ProgressBarLine, ShowsBarPercentRateAndTimeLeft) {
  struct Case {
    int percent;
    size_t total;
    milliseconds elapsed;
    const char* want;
  } cases[] = {
      {0, 0x70000, milliseconds(0),
       "[..............................]   0%   --.- KiB/s  -:-- left"},
      {50, 0x70000, milliseconds(2000),
       "[###############...............]  50%  112.0 KiB/s  0:02 left"},
      {25, 0x70000, milliseconds(56000),
       "[#######.......................]  25%    2.0 KiB/s  2:48 left"},
      {100, 1024, milliseconds(1000),
       "[##############################] 100%    1.0 KiB/s  0:00 left"},
      {130, 1024, milliseconds(1000),
       "[##############################] 100%    1.0 KiB/s  0:00 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressBarLine(c.percent, c.total, c.elapsed), c.want) << c.percent;
  }
}

std::string Contents(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int ch; (ch = std::fgetc(f)) != EOF;) s += static_cast<char>(ch);
  return s;
}

// Without a terminal: the first value, then nothing within the second, and always 100.
TEST(Progress, PlainLinesAtMostOnceASecondAndAlwaysTheEnd) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Progress p(f, /*terminal=*/false, /*quiet=*/false, 0x70000);
  p.Update(0);
  p.Update(1);  // a whole second cannot have passed since 0 on any machine this runs on...
  p.Update(100);
  p.Update(100);
  std::string out = Contents(f);
  // ...except a machine that stalls this test for a second; then "1%" appears too.
  EXPECT_TRUE(out == "0%\n100%\n" || out == "0%\n1%\n100%\n") << out;
  std::fclose(f);
}

TEST(Progress, TerminalRedrawsOneLineAndEndsIt) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Progress p(f, /*terminal=*/true, /*quiet=*/false, 0x70000);
  p.Update(0);
  p.Update(50);
  p.Update(100);
  std::string out = Contents(f);
  EXPECT_EQ(out.find("\r[..............................]   0%"), 0u) << out;
  EXPECT_NE(out.find("\r[###############...............]  50%"), std::string::npos) << out;
  EXPECT_NE(out.find("\r[##############################] 100%"), std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  std::fclose(f);
}

TEST(Progress, QuietShowsNothing) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Progress p(f, /*terminal=*/true, /*quiet=*/true, 0x70000);
  p.Update(10);
  p.Update(100);
  EXPECT_EQ(Contents(f), "");
  std::fclose(f);
}

}  // namespace
}  // namespace zk::ctl
