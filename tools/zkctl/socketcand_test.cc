#include "tools/zkctl/socketcand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zk::ctl::socketcand {
namespace {

std::vector<std::string> Elements(ElementReader* r, std::vector<ElementReader::Next>* kinds) {
  std::vector<std::string> out;
  for (;;) {
    std::string e;
    ElementReader::Next n = r->Take(&e);
    if (n == ElementReader::Next::kNone) return out;
    kinds->push_back(n);
    out.push_back(n == ElementReader::Next::kElement ? e : "<too long>");
  }
}

TEST(SocketcandReader, SplitsElementsAcrossChunksAndSkipsBytesBetween) {
  ElementReader r;
  std::vector<ElementReader::Next> kinds;
  r.Append("junk< open can0 >\r\n< raw");
  EXPECT_EQ(Elements(&r, &kinds), std::vector<std::string>{"< open can0 >"});
  EXPECT_EQ(r.pending(), 5u);  // "< raw"
  r.Append("mode >< send 123 0 >");
  EXPECT_EQ(Elements(&r, &kinds), (std::vector<std::string>{"< rawmode >", "< send 123 0 >"}));
  EXPECT_EQ(r.pending(), 0u);
}

TEST(SocketcandReader, DropsAnOverlongElementAndGoesOnAfterIt) {
  ElementReader r;
  std::vector<ElementReader::Next> kinds;
  r.Append("< send " + std::string(kMaxElement, '1'));
  EXPECT_EQ(Elements(&r, &kinds), std::vector<std::string>{"<too long>"});
  EXPECT_EQ(r.pending(), 0u);  // nothing of it is kept
  r.Append(std::string(1000, '2') + " >< echo >");
  EXPECT_EQ(Elements(&r, &kinds), std::vector<std::string>{"< echo >"});
  // Complete but too long in one chunk.
  r.Append("< " + std::string(kMaxElement, 'x') + " >< echo >");
  EXPECT_EQ(Elements(&r, &kinds), (std::vector<std::string>{"<too long>", "< echo >"}));
  // Exactly the longest accepted.
  std::string longest = "<" + std::string(kMaxElement - 2, ' ') + ">";
  r.Append(longest);
  EXPECT_EQ(Elements(&r, &kinds), std::vector<std::string>{longest});
}

struct SendCase {
  const char* element;
  uint32_t id;
  bool extended;
  std::vector<uint8_t> data;
};

TEST(SocketcandParse, ReadsSends) {
  const SendCase cases[] = {
      {"< send 7DF 8 2 1 C 0 0 0 0 0 >", 0x7DF, false, {2, 1, 0xC, 0, 0, 0, 0, 0}},
      {"< send 123 0 >", 0x123, false, {}},
      {"< send 1AAAAAAA 2 1 F1 >", 0x1AAAAAAA, true, {0x01, 0xF1}},
      {"< send 00000123 1 ff >", 0x123, true, {0xFF}},  // 8 digits: 29-bit
      {"< send 18DAF110 1 0 >", 0x18DAF110, true, {0}},
      {"< send 800 1 0 >", 0x800, true, {0}},  // above 0x7FF: 29-bit
      {"<send\t7ff  1\t0a>", 0x7FF, false, {0x0A}},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.element);
    Command cmd = ParseCommand(c.element);
    ASSERT_EQ(cmd.kind, CommandKind::kSend) << cmd.error;
    EXPECT_EQ(cmd.frame.id, c.id);
    EXPECT_EQ(cmd.frame.extended, c.extended);
    ASSERT_EQ(cmd.frame.length, c.data.size());
    EXPECT_EQ(
        std::vector<uint8_t>(cmd.frame.data.begin(), cmd.frame.data.begin() + cmd.frame.length),
        c.data);
  }
}

TEST(SocketcandParse, NamesWhatIsWrongWithACommand) {
  const struct {
    const char* element;
    CommandKind kind;
    const char* error;
  } cases[] = {
      {"< send 123 9 1 2 3 4 5 6 7 8 9 >", CommandKind::kMalformed, "length is not 0 to 8"},
      {"< send 123 8 1 2 3 4 5 6 7 8 9 >", CommandKind::kMalformed,
       "data bytes do not match the length"},
      {"< send 123 2 1 >", CommandKind::kMalformed, "data bytes do not match the length"},
      {"< send 12G 0 >", CommandKind::kMalformed, "CAN ID is not 1 to 8 hexadecimal digits"},
      {"< send 123456789 0 >", CommandKind::kMalformed, "CAN ID is not 1 to 8 hexadecimal digits"},
      {"< send 20000000 0 >", CommandKind::kMalformed, "CAN ID above 1FFFFFFF"},
      {"< send 123 1 100 >", CommandKind::kMalformed, "data byte is not 1 or 2 hexadecimal digits"},
      {"< send 123 1 x >", CommandKind::kMalformed, "data byte is not 1 or 2 hexadecimal digits"},
      {"< send 123 -1 >", CommandKind::kMalformed, "length is not 0 to 8"},
      {"< send 123 >", CommandKind::kMalformed, "send needs an ID and a length"},
      {"< rawmode now >", CommandKind::kMalformed, "rawmode takes no arguments"},
      {"< open >", CommandKind::kMalformed, "open takes one bus name of at most 16 characters"},
      {"< open 12345678901234567 >", CommandKind::kMalformed,
       "open takes one bus name of at most 16 characters"},
      {"< subscribe 0 0 123 >", CommandKind::kUnsupported, ""},
      {"< isotpmode >", CommandKind::kUnsupported, ""},
      {"< hello >", CommandKind::kUnknown, ""},
      {"< >", CommandKind::kUnknown, ""},
      {"<>", CommandKind::kUnknown, ""},
      {"send 1 0", CommandKind::kUnknown, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    Command cmd = ParseCommand(c.element);
    EXPECT_EQ(cmd.kind, c.kind);
    EXPECT_EQ(cmd.error, c.error);
  }
}

TEST(SocketcandParse, ReadsModesAndOpen) {
  EXPECT_EQ(ParseCommand("< rawmode >").kind, CommandKind::kRawMode);
  EXPECT_EQ(ParseCommand("< bcmmode >").kind, CommandKind::kBcmMode);
  EXPECT_EQ(ParseCommand("< echo >").kind, CommandKind::kEcho);
  Command open = ParseCommand("< open vcan0 >");
  EXPECT_EQ(open.kind, CommandKind::kOpen);
  EXPECT_EQ(open.bus, "vcan0");
}

TEST(SocketcandFormat, WritesFramesAsSocketcandDoes) {
  CanFrame f;
  f.id = 0x316;
  f.length = 8;
  f.data = {0x0D, 0x48, 0x00, 0x01, 0xAB, 0, 0, 0xFF};
  EXPECT_EQ(FormatFrame(f, 12345678), "< frame 316 12.345678 0D480001AB0000FF >");
  f.id = 0x7;
  f.length = 0;
  EXPECT_EQ(FormatFrame(f, 999), "< frame 007 0.000999  >");
  f.id = 0x18DAF110;
  f.extended = true;
  f.length = 1;
  EXPECT_EQ(FormatFrame(f, 4294967295u), "< frame 18DAF110 4294.967295 0D >");
  EXPECT_EQ(ErrorAnswer("bad <thing>"), "< error bad _thing_ >");
}

TEST(SocketcandFormat, ASentFrameFormatsBackToItsOwnFields) {
  Command c = ParseCommand("< send 1f 3 a bc 0 >");
  ASSERT_EQ(c.kind, CommandKind::kSend);
  EXPECT_EQ(FormatFrame(c.frame, 1000000), "< frame 01F 1.000000 0ABC00 >");
}

}  // namespace
}  // namespace zk::ctl::socketcand
