#include "driver/pt_device.h"

#include <gtest/gtest.h>

#include "driver/testing.h"
#include "j2534/j2534.h"
#include "tests/hex.h"

namespace zk::driver {
namespace {

using testing::FakeNetwork;
using testing::FakeStream;
using testing::StringSink;
using zk::testing::Hex;
using Bytes = std::vector<uint8_t>;

class PtDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_.Redirect(sink_);
    ASSERT_EQ(device_.Open(Transport::kLan, "127.0.3.20", 0), STATUS_NOERROR);
    net_.shared->sent.clear();
  }

  Trace trace_;
  std::shared_ptr<StringSink> sink_ = std::make_shared<StringSink>();
  FakeNetwork net_;
  PtDevice device_{&trace_, net_.connector()};
};

TEST_F(PtDeviceTest, ReplyIsCopiedUpToTheCapacity) {
  net_.shared->script.push_back(FakeStream::Reply('I', 2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  Bytes buffer(8, 0xEE);
  ExchangeInfo info;
  EXPECT_EQ(device_.Begin().Exchange('I', {}, {buffer.data(), 4}, 500, &info), STATUS_NOERROR);
  EXPECT_EQ(buffer, (Bytes{0, 0, 1, 2, 0xEE, 0xEE, 0xEE, 0xEE})) << Hex(buffer);
  EXPECT_EQ(info.reply_length, 12u);
  EXPECT_EQ(net_.shared->sent, (std::vector<Bytes>{{0x55, 'I', 0x00, 0x20, 0x00}}))
      << Hex(net_.shared->sent);
}

TEST_F(PtDeviceTest, AdapterStatusPassesUnchanged) {
  net_.shared->script.push_back(FakeStream::Reply('J', 2, 0x505, {0xAA}));
  uint8_t reply[4] = {};
  const uint8_t payload[] = {1, 0, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(device_.Begin().Exchange('J', payload, reply, 500), 0x505u);
  EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x05, 0x05, 0xAA})) << Hex(Bytes(reply, reply + 3));
  EXPECT_EQ(net_.shared->sent,
            (std::vector<Bytes>{{0x55, 'J', 0x08, 0x20, 1, 0, 3, 0, 0, 0, 0, 0, 0x00}}));
}

TEST_F(PtDeviceTest, ReplyLongerThanTheReplyBufferIsRejected) {
  // Length 6145 does not fit the 6144-byte reply buffer: the frame is skipped, not copied.
  Bytes oversized{0x55, 'C'};
  link::AppendU16(&oversized, static_cast<uint16_t>(2 << link::kCounterShift | 6145));
  oversized.resize(4 + 6145 + 1, 0x11);
  net_.shared->script.push_back(oversized);
  Bytes buffer(6200, 0xEE);
  EXPECT_EQ(device_.Begin().Exchange('C', {}, buffer, 500), ERR_TIMEOUT);
  EXPECT_EQ(buffer, Bytes(6200, 0xEE));
  // The device goes on with the next counter.
  EXPECT_EQ(device_.Begin().Exchange('L', {}, buffer, 500), STATUS_NOERROR);
  EXPECT_EQ(net_.shared->sent.back(), (Bytes{0x55, 'L', 0x00, 0x40, 0x00}))
      << Hex(net_.shared->sent.back());
}

TEST_F(PtDeviceTest, LocalFailures) {
  uint8_t reply[2] = {0xEE, 0xEE};
  Bytes too_long(kMaxRequestPayload + 1);
  EXPECT_EQ(device_.Begin().Exchange('D', too_long, reply, 500), ERR_INVALID_MSG);
  EXPECT_TRUE(net_.shared->sent.empty());

  // The socket's error (a Winsock number: 10054 for a reset) is the status, and the connection
  // is closed: the next exchange answers 8 without sending.
  net_.shared->send_error = 10054;
  EXPECT_EQ(device_.Begin().Exchange('L', {}, reply, 500), 10054u);
  net_.shared->send_error = 0;
  size_t sent = net_.shared->sent.size();
  EXPECT_EQ(device_.Begin().Exchange('L', {}, reply, 500), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(net_.shared->sent.size(), sent);

  EXPECT_EQ(device_.Close(), STATUS_NOERROR);
  EXPECT_EQ(device_.Begin().Exchange('L', {}, reply, 500), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Bytes(reply, reply + 2), (Bytes{0xEE, 0xEE})) << Hex(Bytes(reply, reply + 2));
}

TEST_F(PtDeviceTest, StatusTextNamesTheStatus) {
  PtDevice::Session session = device_.Begin();
  EXPECT_EQ(session.status_text(), " ");
  EXPECT_EQ(session.tag(), "ptl0");
  session.SetStatusText(ERR_TIMEOUT);
  EXPECT_EQ(session.status_text(), "ERR_TIME_OUT");
  session.SetStatusText(7);  // no name: the text stays
  EXPECT_EQ(session.status_text(), "ERR_TIME_OUT");
  EXPECT_EQ(sink_->entries().back(), "E ptl0 Unknow error: 7\n");
}

}  // namespace
}  // namespace zk::driver
