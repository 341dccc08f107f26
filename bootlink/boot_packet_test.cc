#include "bootlink/boot_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zk::boot {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(std::span<const uint8_t> b) {
  std::string s;
  char two[4];
  for (uint8_t v : b) {
    std::snprintf(two, sizeof(two), "%02X ", v);
    s += two;
  }
  return s;
}

Bytes Packet(const BootHeader& h, const Bytes& data = {}) {
  Bytes out;
  EXPECT_TRUE(EncodePacket(h, data, &out));
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BootCrcTest, PublishedCheckValueAndContinuation) {
  const std::string text = "123456789";
  Bytes b(text.begin(), text.end());
  EXPECT_EQ(Crc32(b), 0xCBF43926u);
  // One CRC over two pieces is the CRC over the whole.
  EXPECT_EQ(Crc32(std::span(b).subspan(4), Crc32(std::span(b).first(4))), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
}

TEST(BootPacketTest, RequestLayoutWithAndWithoutData) {
  // Identification request: no data, CRC over the 14 header bytes alone.
  Bytes query = Packet({.dev_type = 0xFF04, .command = 3});
  Bytes head14 = {0x04, 0xFF, 0x03, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  uint32_t crc = Crc32(head14);
  Bytes want = head14;
  for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  EXPECT_EQ(Hex(query), Hex(want));

  // Block write at 0x8000: length 1024, the address, CRC over header then data.
  Bytes block(kBlockSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  Bytes write = Packet({.dev_type = 0xFF01, .command = 2, .address = 0x8000}, block);
  ASSERT_EQ(write.size(), kHeaderSize + kBlockSize);
  EXPECT_EQ(Hex(std::span(write).first(14)),
            Hex(Bytes{0x01, 0xFF, 0x02, 0x00, 0x00, 0x04, 0x00, 0x80, 0, 0, 0, 0, 0, 0}));
  Bytes covered(write.begin(), write.begin() + 14);
  covered.insert(covered.end(), block.begin(), block.end());
  BootHeader h = DecodeHeader(write.data());
  EXPECT_EQ(h.checksum, Crc32(covered));
  EXPECT_EQ(h.length, kBlockSize);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), write.begin() + kHeaderSize));
}

TEST(BootPacketTest, StatusNames) {
  struct Case {
    uint32_t status;
    const char* text;
  } cases[] = {{0, ""},
               {1, "BootInvalidCmd"},
               {8, "BootSectorNotBlank"},
               {9, "cBootSectorNotPrepared"},
               {13, "cBootAddrError"},
               {19, "cBootCodeReadProtEnabled"},
               {20, "Error boot state"},
               {0xFFFFFFFF, "Error boot state"}};
  for (const Case& c : cases) EXPECT_EQ(bootErr(c.status), c.text) << c.status;
}

// A reply to a block write at 0x8000, as the UDP client expects it.
const ReplyExpectation kBlockReply{.dev_type = 0xFF01, .command = 2, .request_address = 0x8000};

TEST(BootDatagramTest, ChecksInOrder) {
  Bytes good = Packet({.dev_type = 0xFF01, .command = 2, .address = 0x8400}, {1, 2});
  Bytes bad_crc = good;
  bad_crc.back() ^= 1;
  Bytes status8_bad_crc =
      Packet({.dev_type = 0xFF01, .command = 2, .address = 0x8400, .status = 8});
  status8_bad_crc[14] ^= 1;
  struct Case {
    const char* name;
    Bytes datagram;
    DatagramVerdict want;
  } cases[] = {
      {"good", good, DatagramVerdict::kOk},
      {"17 bytes", Bytes(good.begin(), good.begin() + 17), DatagramVerdict::kHeadSize},
      {"type", Packet({.dev_type = 0xFF02, .command = 2, .address = 0x8400}),
       DatagramVerdict::kDeviceType},
      {"command", Packet({.dev_type = 0xFF01, .command = 3, .address = 0x8400}),
       DatagramVerdict::kOtherCommand},
      {"short", Bytes(good.begin(), good.end() - 1), DatagramVerdict::kPacketSize},
      {"long", Concat({good, {0}}), DatagramVerdict::kPacketSize},
      {"address", Packet({.dev_type = 0xFF01, .command = 2, .address = 0x8000}),
       DatagramVerdict::kAddress},
      // The status is reported before the checksum is looked at.
      {"status", status8_bad_crc, DatagramVerdict::kStatus},
      {"crc", bad_crc, DatagramVerdict::kCrc},
  };
  for (const Case& c : cases) {
    BootHeader h;
    EXPECT_EQ(CheckDatagram(c.datagram, kBlockReply, &h), c.want) << c.name;
  }
  // A request with address 0 accepts whatever address the reply carries.
  ReplyExpectation query{.dev_type = 0xFF01, .command = 2};
  BootHeader h;
  EXPECT_EQ(CheckDatagram(Packet({.dev_type = 0xFF01, .command = 2, .address = 0x1234}), query, &h),
            DatagramVerdict::kOk);
  EXPECT_EQ(h.address, 0x1234u);
}

// Feeds `stream` in pieces of `piece` bytes; returns whether a packet completed and how many
// bytes were consumed.
size_t FeedAll(BootStreamParser* p, const Bytes& stream, size_t piece) {
  size_t at = 0;
  while (at < stream.size() && !p->complete()) {
    size_t n = std::min(piece, stream.size() - at);
    at += p->Feed({stream.data() + at, n});
  }
  return at;
}

TEST(BootStreamTest, FindsTheReplyBehindWhatMustBeSkipped) {
  const ReplyExpectation want{.dev_type = 0xFF04, .command = 2, .request_address = 0x8000};
  Bytes reply = Packet({.dev_type = 0xFF04, .command = 2, .address = 0x8400}, {0xAA, 0xBB});
  Bytes wrong_crc = reply;
  wrong_crc[18] ^= 0xFF;
  Bytes oversized =
      Packet({.dev_type = 0xFF04, .command = 2, .address = 0x8400}, Bytes(kMaxDatagramData + 1));
  struct Case {
    const char* name;
    Bytes ahead;
    int crc_failures;
  } cases[] = {
      {"nothing", {}, 0},
      {"two stray bytes", {0x12, 0x34}, 0},
      {"three stray bytes", {0x12, 0x34, 0x56}, 0},
      {"device type bytes alone", {0x04, 0xFF, 0x04}, 0},
      {"reply for another command", Packet({.dev_type = 0xFF04, .command = 3}, {1, 2, 3, 4}), 0},
      {"reply for another block", Packet({.dev_type = 0xFF04, .command = 2, .address = 0x8000}), 0},
      {"another device type", Packet({.dev_type = 0xFF01, .command = 2, .address = 0x8400}), 0},
      {"wrong checksum", wrong_crc, 1},
      {"longer than the room", Bytes(oversized.begin(), oversized.begin() + 18), 0},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
      BootStreamParser p(want);
      Bytes stream = Concat({c.ahead, reply, {0x99}});
      size_t used = FeedAll(&p, stream, piece);
      ASSERT_TRUE(p.complete()) << c.name << " piece " << piece;
      EXPECT_EQ(used, stream.size() - 1) << c.name;  // the byte after the reply is left
      EXPECT_EQ(p.header().address, 0x8400u);
      EXPECT_EQ(Hex(p.data()), "AA BB ") << c.name;
      EXPECT_EQ(p.crc_failures(), c.crc_failures) << c.name;
    }
  }
}

TEST(BootStreamTest, AReplyWithAWrongChecksumAloneNeverCompletes) {
  Bytes reply = Packet({.dev_type = 0xFF04, .command = 3}, {1, 0, 0, 0});
  reply[15] ^= 0x40;
  BootStreamParser p({.dev_type = 0xFF04, .command = 3});
  EXPECT_EQ(p.Feed(reply), reply.size());
  EXPECT_FALSE(p.complete());
  EXPECT_EQ(p.crc_failures(), 1);
}

}  // namespace
}  // namespace zk::boot
