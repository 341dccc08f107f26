#include "driver/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicelink/frame.h"
#include "driver/dump_text.h"
#include "driver/testing.h"
#include "tests/hex.h"

namespace zk::driver {
namespace {

using Bytes = std::vector<uint8_t>;
using zk::testing::Hex;

using testing::Msg;

// A read record as the adapter sends it, with padding of 0xAA.
Bytes ReadRecord(uint32_t protocol, uint32_t rx_status, uint32_t timestamp, const Bytes& data,
                 uint16_t edi = 0) {
  Bytes r;
  link::AppendU32(&r, protocol);
  link::AppendU32(&r, rx_status);
  link::AppendU32(&r, timestamp);
  link::AppendU16(&r, static_cast<uint16_t>(data.size()));
  link::AppendU16(&r, edi);
  r.insert(r.end(), data.begin(), data.end());
  r.insert(r.end(), 4 - data.size() % 4, 0xAA);
  return r;
}

// A read reply: status, count, records.
Bytes ReadReply(uint16_t count, const std::vector<Bytes>& records) {
  Bytes r = {0, 0};
  link::AppendU16(&r, count);
  for (const Bytes& rec : records) r.insert(r.end(), rec.begin(), rec.end());
  return r;
}

TEST(RecordsTest, WriteRecordsArePaddedWithZeros) {
  EXPECT_EQ(WriteRecordSize(1), 16u);
  EXPECT_EQ(WriteRecordSize(4), 20u);
  EXPECT_EQ(WriteRecordSize(5), 20u);
  EXPECT_EQ(WriteRecordSize(8), 24u);
  EXPECT_EQ(WriteRecordSize(4128), 4144u);

  PASSTHRU_MSG m = Msg(CAN, 0x100, {1, 2, 3, 4, 5}, 7);
  m.Data[5] = 0xEE;  // beyond DataSize: never sent
  Bytes out;
  AppendWriteRecord(&out, m);
  EXPECT_EQ(out, (Bytes{5, 0, 0, 0, 0, 1, 0, 0, 5, 0, 7, 0, 1, 2, 3, 4, 5, 0, 0, 0})) << Hex(out);
}

TEST(RecordsTest, MessagesPerRequestKeepsEachRequestWithinItsRoom) {
  std::vector<PASSTHRU_MSG> big(3, Msg(CAN, 0, Bytes(4128, 1)));
  EXPECT_EQ(MessagesPerRequest(big), 1u);  // 8 + 2 x 4144 > 6000
  std::vector<PASSTHRU_MSG> small(400, Msg(CAN, 0, Bytes(8, 1)));
  EXPECT_EQ(MessagesPerRequest(small), 249u);  // 8 + 249 x 24 = 5984
  EXPECT_EQ(MessagesPerRequest(std::span(small).subspan(249)), 151u);
}

TEST(RecordsTest, ReadReplyIsDecodedRecordByRecord) {
  Bytes reply = ReadReply(2, {ReadRecord(CAN, 0x101, 1000, {0, 0, 7, 0xE8, 1, 2, 3, 4, 5}, 3),
                              ReadRecord(ISO15765, 0, 2000, {})});
  std::vector<PASSTHRU_MSG> out(2);
  out[0].TxFlags = 0xFFFF;
  uint32_t count = 9;
  ASSERT_TRUE(DecodeReadReply(reply, out, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[0].ProtocolID, CAN);
  EXPECT_EQ(out[0].RxStatus, 0x101u);
  EXPECT_EQ(out[0].TxFlags, 0u);
  EXPECT_EQ(out[0].Timestamp, 1000u);
  EXPECT_EQ(out[0].ExtraDataIndex, 3u);
  ASSERT_EQ(out[0].DataSize, 9u);
  EXPECT_EQ(Bytes(out[0].Data, out[0].Data + 9), (Bytes{0, 0, 7, 0xE8, 1, 2, 3, 4, 5}))
      << Hex(Bytes(out[0].Data, out[0].Data + 9));
  EXPECT_EQ(out[1].ProtocolID, ISO15765);
  EXPECT_EQ(out[1].Timestamp, 2000u);
  EXPECT_EQ(out[1].DataSize, 0u);
}

// The adapter's extra-data index reaches the application at most at the end of the data.
TEST(RecordsTest, ExtraDataIndexIsClampedToTheDataSize) {
  struct Case {
    size_t data_size;
    uint16_t sent;
    uint32_t received;
  };
  const Case cases[] = {
      {4128, 65535, 4128}, {4128, 4129, 4128}, {4128, 4128, 4128}, {4128, 4000, 4000},
      {12, 13, 12},        {0, 1, 0},          {0, 0, 0},          {5, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.data_size) + " bytes, index " + std::to_string(c.sent));
    Bytes reply = ReadReply(1, {ReadRecord(ISO15765, 0, 1, Bytes(c.data_size, 0x5A), c.sent)});
    std::vector<PASSTHRU_MSG> out(1);
    uint32_t count = 0;
    ASSERT_TRUE(DecodeReadReply(reply, out, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0].DataSize, c.data_size);
    EXPECT_EQ(out[0].ExtraDataIndex, c.received);
  }
}

TEST(RecordsTest, ReadRepliesThatCannotBeRightAreRefusedUntouched) {
  Bytes record = ReadRecord(CAN, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  Bytes huge = ReadRecord(CAN, 0, 1, Bytes(8, 0));
  huge[12] = 0x21;  // DataSize 4129
  huge[13] = 0x10;
  Bytes two = ReadReply(2, {record, record});
  struct Case {
    const char* what;
    Bytes reply;
    size_t room;
  };
  const Case cases[] = {
      {"no count", {0, 0, 1}, 2},
      {"more messages than asked for", two, 1},
      {"second record missing", ReadReply(2, {record}), 2},
      {"record cut in its header", Bytes(two.begin(), two.begin() + 4 + 28 + 10), 2},
      {"record cut in its data", Bytes(two.begin(), two.begin() + 4 + 28 + 16 + 7), 2},
      {"DataSize above 4128", ReadReply(1, {huge}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PASSTHRU_MSG> out(c.room);
    out[0].DataSize = 0xEE;
    uint32_t count = 5;
    EXPECT_FALSE(DecodeReadReply(c.reply, out, &count));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(out[0].DataSize, 0xEEu);
  }
  // The last record's padding may be missing: it carries nothing.
  std::vector<PASSTHRU_MSG> out(2);
  uint32_t count = 0;
  EXPECT_TRUE(DecodeReadReply(Bytes(two.begin(), two.end() - 4), out, &count));
  EXPECT_EQ(count, 2u);
}

TEST(RecordsTest, FastInitReply) {
  // status, u16, u32 announced, then ProtocolID, RxStatus, Timestamp, DataSize, EDI, data
  Bytes reply = {0, 0, 1, 0, 1, 0, 0, 0};
  Bytes message = ReadRecord(ISO14230, 0, 77, {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F});
  reply.insert(reply.end(), message.begin(), message.end() - 2);  // without its padding
  PASSTHRU_MSG out{};
  out.TxFlags = 0x40;
  bool announced = false;
  ASSERT_TRUE(DecodeFastInitReply(reply, &announced, &out));
  EXPECT_TRUE(announced);
  EXPECT_EQ(out.ProtocolID, ISO14230);
  EXPECT_EQ(out.Timestamp, 77u);
  EXPECT_EQ(out.TxFlags, 0x40u);
  EXPECT_EQ(Bytes(out.Data, out.Data + out.DataSize), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}))
      << Hex(Bytes(out.Data, out.Data + out.DataSize));

  Bytes none = {0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_TRUE(DecodeFastInitReply(none, &announced, &out));
  EXPECT_FALSE(announced);
  EXPECT_FALSE(DecodeFastInitReply(Bytes(none.begin(), none.end() - 1), &announced, &out));
  EXPECT_FALSE(DecodeFastInitReply(Bytes(reply.begin(), reply.end() - 1), &announced, &out));
  // Announced, but nowhere to put it: nothing is read.
  EXPECT_TRUE(DecodeFastInitReply(Bytes(reply.begin(), reply.begin() + 8), &announced, nullptr));
  EXPECT_TRUE(announced);
}

TEST(DumpTextTest, IsCutWhereItsRoomEnds) {
  DumpText dump(true);
  std::string line(4000, 'x');
  for (int i = 0; i < 3; ++i) dump.Add("%s\n", line.c_str());
  EXPECT_EQ(dump.size(), DumpText::kRoom - 1);
  EXPECT_EQ(std::string(dump.c_str()).size(), DumpText::kRoom - 1);
  dump.Add("more\n");
  EXPECT_EQ(dump.size(), DumpText::kRoom - 1);

  DumpText off(false);
  off.Add("p:%s\n", "CAN");
  EXPECT_STREQ(off.c_str(), "");
}

}  // namespace
}  // namespace zk::driver
