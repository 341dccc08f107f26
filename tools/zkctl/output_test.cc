#include "tools/zkctl/output.h"

#include <gtest/gtest.h>

namespace zk::ctl {
namespace {

TEST(EscapeControlsTest, ControlCharactersAreShownNotSent) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"/var/tmp/zk logs", "/var/tmp/zk logs"},
      {"C:\\Temp\\zk", "C:\\Temp\\zk"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "31m",
       "csi\\u009b31m"},                                       // U+009B, the 8-bit CSI
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},  // U+00A0 is a letter's space
      {"Logb\xc3\xb8ger \xd0\x96", "Logb\xc3\xb8ger \xd0\x96"},
      {"cut\xc2", "cut\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace zk::ctl
