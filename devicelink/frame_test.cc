/*
 * Checks the frame codec: request encoding and its length limit, the counter steps of both
 * variants, and the reply parser under every split of its input, with garbage or stale frames
 * before a reply and extra bytes after it. It also checks the reply layout, ByteReader's short
 * reads and the little-endian helpers. ReplyFrame builds replies with EncodeReply, and
 * FeedInChunks hands them to a parser in pieces, as TCP reads may split them.
 */
#include "devicelink/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/hex.h"

namespace zk::link {
namespace {

using Bytes = std::vector<uint8_t>;

using testing::Hex;

// A reply frame as the adapter sends it.
Bytes ReplyFrame(uint8_t letter, uint8_t reply_counter, uint16_t status, const Bytes& data) {
  return EncodeReply(letter, reply_counter, status, data, 0xEE);  // trailing byte: any value
}

TEST(EncodeRequest, Examples) {
  struct Case {
    uint8_t letter;
    Bytes payload;
    uint8_t counter;
    Bytes want;
  } cases[] = {
      {cmd::kHandshake, {}, 0, {0x55, 0x54, 0x00, 0x00, 0x00}},
      {cmd::kCloseNotice, {}, 6, {0x55, 0x55, 0x00, 0xC0, 0x00}},
      {cmd::kSetIp,
       {0xC0, 0xA8, 0x01, 0x03},
       2,
       {0x55, 0x5B, 0x04, 0x40, 0xC0, 0xA8, 0x01, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes frame;
    ASSERT_EQ(EncodeRequest(c.letter, c.payload, c.counter, &frame), EncodeResult::kOk);
    EXPECT_EQ(frame, c.want) << Hex(frame);
  }
}

TEST(EncodeRequest, LargestPayloadFitsAndLargerIsRefused) {
  Bytes frame;
  // The largest payload fills the 13-bit length field: the test expects 8191 in the low bits with
  // counter 5 above bit 13, and 5 more bytes around the payload, the size of the empty-payload
  // frames above.
  Bytes payload(kMaxPayload, 0xAB);
  ASSERT_EQ(EncodeRequest(cmd::kWriteMsgs, payload, 5, &frame), EncodeResult::kOk);
  EXPECT_EQ(frame.size(), kMaxPayload + 5);
  EXPECT_EQ(GetU16(&frame[2]), 5 << 13 | 8191);

  // One byte more is refused, and the output frame is left empty.
  payload.push_back(0);
  EXPECT_EQ(EncodeRequest(cmd::kWriteMsgs, payload, 5, &frame), EncodeResult::kPayloadTooLong);
  EXPECT_TRUE(frame.empty());
}

// The driver's step gives 7 counter values and the updater's 4, which MaxUnanswered turns into 6
// and 3 exchanges.
TEST(Counter, StepsOfBothClientsWrapAfterSix) {
  uint8_t c = 0;
  Bytes seen;
  for (int i = 0; i < 8; ++i, c = NextCounter(c, kDriverVariant.counter_step)) seen.push_back(c);
  EXPECT_EQ(seen, (Bytes{0, 1, 2, 3, 4, 5, 6, 0}));
  seen.clear();
  c = 0;
  for (int i = 0; i < 5; ++i, c = NextCounter(c, kUpdaterVariant.counter_step)) seen.push_back(c);
  EXPECT_EQ(seen, (Bytes{0, 2, 4, 6, 0}));
}

// Feeds `stream` to a parser in chunks of `chunk` bytes; returns bytes consumed in total.
size_t FeedInChunks(ReplyParser* p, const Bytes& stream, size_t chunk) {
  // Stops when the parser completes or takes fewer bytes than it was offered, so the result equals
  // the stream size only when every byte, garbage included, was consumed.
  size_t used = 0;
  while (used < stream.size() && !p->complete()) {
    size_t n = std::min(chunk, stream.size() - used);
    size_t took = p->Feed({stream.data() + used, n});
    used += took;
    if (took < n) break;
  }
  return used;
}

TEST(ReplyParser, AssemblesAnySplitDownToOneByte) {
  Bytes data = {0x04, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes frame = ReplyFrame('I', 1, 0, data);
  // Every chunk size from 1 byte to the whole frame must give the same letter, status and data.
  for (size_t chunk = 1; chunk <= frame.size(); ++chunk) {
    ReplyParser p(kDriverVariant);
    p.Reset(0);
    EXPECT_EQ(FeedInChunks(&p, frame, chunk), frame.size()) << "chunk " << chunk;
    ASSERT_TRUE(p.complete()) << "chunk " << chunk;
    EXPECT_EQ(p.letter(), 'I');
    EXPECT_EQ(p.status(), 0);
    EXPECT_EQ(Bytes(p.data().begin(), p.data().end()), data);
  }
}

TEST(ReplyParser, StatusOnlyReplyCompletesOnTrailingByte) {
  Bytes frame = ReplyFrame('T', 1, 9, {});
  ReplyParser p(kUpdaterVariant);
  p.Reset(0);
  // All bytes but the last are taken, yet the reply completes only when the trailing byte arrives,
  // whatever its value.
  EXPECT_EQ(p.Feed({frame.data(), frame.size() - 1}), frame.size() - 1);
  EXPECT_FALSE(p.complete());
  EXPECT_EQ(p.state(), ReplyParser::kTrail);
  p.Feed({&frame.back(), 1});
  ASSERT_TRUE(p.complete());
  EXPECT_EQ(p.status(), 9);
  EXPECT_TRUE(p.data().empty());
}

TEST(ReplyParser, LeavesBytesAfterTheFrame) {
  Bytes stream = ReplyFrame('L', 3, 0, {1, 2});
  size_t frame_size = stream.size();
  stream.insert(stream.end(), {0x55, 0x4C});
  ReplyParser p(kUpdaterVariant);
  // Counter 2 expects a reply carrying 3. Feed stops at the frame's end and leaves the two
  // appended bytes, which FrameLink keeps in rx_ for the next exchange.
  p.Reset(2);
  EXPECT_EQ(p.Feed(stream), frame_size);
  EXPECT_TRUE(p.complete());
}

// Streams in which the parser must skip something and still find the real reply (counter 0,
// so the reply carries 1).
TEST(ReplyParser, ResynchronisesOnGarbageAndRejectedHeaders) {
  const Bytes good = ReplyFrame('C', 1, 0, {0xAA, 0xBB});
  struct Case {
    const char* what;
    Bytes before;
  } cases[] = {
      {"plain garbage", {0x00, 0x13, 0xFF, 0x54}},
      {"start byte then bad letter", {0x55, 0x20}},
      {"start byte twice", {0x55}},
      {"wrong counter", ReplyFrame('C', 2, 0, {0x01})},
      {"stale reply of the previous counter", ReplyFrame('C', 0, 0, {})},
      {"length 0", {0x55, 0x43, 0x00, 0x20, 0x00}},
      {"length 1", {0x55, 0x43, 0x01, 0x20, 0x00, 0x00}},
      {"letter past '['", {0x55, 0x5C, 0x02, 0x20}},
      {"letter with bit 7 (driver)", {0x55, 0xC3, 0x02, 0x20}},
      {"length beyond the driver's buffer", {0x55, 0x43, 0x01, 0x38}},  // 0x1801 = 6145
      {"start byte hidden in a rejected header", {0x55, 0x43, 0x55}},
  };
  for (const Case& c : cases) {
    Bytes stream = c.before;
    stream.insert(stream.end(), good.begin(), good.end());
    // Each case is fed byte by byte, in threes and all at once, so a rejected header split across
    // chunks must resynchronise the same way and still consume the whole stream.
    for (size_t chunk : {size_t{1}, size_t{3}, stream.size()}) {
      ReplyParser p(kDriverVariant);
      p.Reset(0);
      EXPECT_EQ(FeedInChunks(&p, stream, chunk), stream.size()) << c.what << " chunk " << chunk;
      ASSERT_TRUE(p.complete()) << c.what << " chunk " << chunk << ": " << Hex(stream);
      EXPECT_EQ(Bytes(p.data().begin(), p.data().end()), (Bytes{0xAA, 0xBB})) << c.what;
    }
  }
}

TEST(ReplyParser, LetterBitSevenOnlyForTheUpdater) {
  // Letter 0xC9 has bit 7 set: the updater's parser completes, while the driver's rejects the
  // header and stays hunting.
  Bytes frame = ReplyFrame(0xC9, 1, 0, {});
  ReplyParser updater(kUpdaterVariant), driver(kDriverVariant);
  updater.Reset(0);
  driver.Reset(0);
  updater.Feed(frame);
  driver.Feed(frame);
  EXPECT_TRUE(updater.complete());
  EXPECT_EQ(updater.letter(), 0xC9);
  EXPECT_FALSE(driver.complete());
  EXPECT_EQ(driver.state(), ReplyParser::kHunting);
}

TEST(ReplyParser, CounterSixExpectsSevenAndLongestReplies) {
  ReplyParser p(kUpdaterVariant);
  // Counter 6 expects reply counter 7, the largest value 3 bits hold, and 8189 data bytes give the
  // largest length, 8191.
  p.Reset(6);
  Bytes data(8189, 0x5A);  // M = 8191, the largest length
  Bytes frame = ReplyFrame('C', 7, 0, data);
  EXPECT_EQ(p.Feed(frame), frame.size());
  ASSERT_TRUE(p.complete());
  EXPECT_EQ(p.data().size(), 8189u);
}

TEST(ReplyParser, StateNamesHowFarAFrameGot) {
  Bytes frame = ReplyFrame('I', 1, 0, {1, 2, 3});
  // Bytes fed -> state the parser stands in.
  const std::pair<size_t, int> steps[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3},
                                          {5, 3}, {6, 4}, {8, 4}, {9, 5}};
  // The state holds while a multi-byte field fills, for example 2 after both 2 and 3 bytes, and 4
  // from 6 to 8 bytes.
  for (auto [n, state] : steps) {
    ReplyParser p(kUpdaterVariant);
    p.Reset(0);
    p.Feed({frame.data(), n});
    EXPECT_EQ(p.state(), state) << n << " bytes";
  }
}

TEST(EncodeReply, LayoutOfTheAdaptersReply) {
  EXPECT_EQ(EncodeReply('I', 1, 0x0009, Bytes{0xAA}),
            (Bytes{0x55, 0x49, 0x03, 0x20, 0x09, 0x00, 0xAA, 0x00}))
      << Hex(EncodeReply('I', 1, 0x0009, Bytes{0xAA}));
  // The counter keeps its low 3 bits, the length its low 13.
  Bytes frame = EncodeReply('C', 7, 0, Bytes(8189, 0), 0xEE);
  EXPECT_EQ(GetU16(&frame[2]), static_cast<uint16_t>(7u << kCounterShift | kLengthMask));
  EXPECT_EQ(frame.back(), 0xEE);
}

TEST(ByteReader, ShortReadTakesWhatIsLeftAndFails) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05};
  ByteReader r(data);
  uint16_t a = 0xFFFF;
  uint32_t b = 0xFFFFFFFF;
  EXPECT_TRUE(r.U16(&a));
  EXPECT_EQ(a, 0x0201);
  // With 3 bytes left, U32 fails, sets b to 0 and still consumes those 3, so left() is 0 and a
  // later U16() returns 0.
  EXPECT_FALSE(r.U32(&b));  // 3 bytes left
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(r.left(), 0u);
  EXPECT_EQ(r.U16(), 0);

  ByteReader s(data);
  Bytes got;
  EXPECT_TRUE(s.Skip(1));
  // Asking for 6 of the 4 remaining bytes copies the 4 and fails; zero-length Skip and Bytes
  // succeed even at the end.
  EXPECT_FALSE(s.Bytes(6, &got));
  EXPECT_EQ(got, (Bytes{0x02, 0x03, 0x04, 0x05}));
  EXPECT_FALSE(s.Skip(1));
  EXPECT_TRUE(s.Skip(0));
  EXPECT_TRUE(s.Bytes(0, &got));
  EXPECT_TRUE(got.empty());
}

TEST(LittleEndian, RoundTrips) {
  uint8_t b[4];
  PutU32(b, 0x12345678);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(GetU32(b), 0x12345678u);
  PutU16(b, 0xFF04);
  EXPECT_EQ(GetU16(b), 0xFF04);
  EXPECT_EQ(b[0], 0x04);
}

}  // namespace
}  // namespace zk::link
