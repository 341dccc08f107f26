// PtDevice's exchange against zksim: counters, replies in odd shapes, late replies.
#include <gtest/gtest.h>

#include "driver/pt_device.h"
#include "j2534/j2534.h"
#include "tests/devicelink/stalling_stream.h"
#include "tests/driver/sim_fixture.h"
#include "tests/hex.h"

namespace zk::driver::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using zk::testing::Hex;

// ReadVersion's reply as zksim's default identity gives it: status, hw type, fw, serial.
const Bytes kVersionReply = {0x00, 0x00, 0x04, 0xFF, 0x03, 0x02,
                             0x01, 0x00, 0xA1, 0x86, 0x01, 0x00};

class LinkTest : public ::testing::Test {
 protected:
  void Open(const std::string& address) {
    sim_ = StartSim(address);
    ASSERT_EQ(device_.Open(Transport::kLan, address, 0), STATUS_NOERROR);
  }
  uint32_t ReadVersion(Bytes* reply, uint32_t timeout_ms = kExchangeTimeoutMs) {
    reply->assign(kVersionReply.size(), 0xEE);
    return device_.Begin().Exchange('I', {}, *reply, timeout_ms);
  }
  std::vector<int> Counters() const {
    std::vector<int> counters;
    for (const sim::Request& r : sim_->Requests()) counters.push_back(r.counter);
    return counters;
  }

  Trace trace_;
  std::unique_ptr<sim::Simulator> sim_;
  PtDevice device_{&trace_};
};

TEST_F(LinkTest, CounterWrapsAfterSevenExchanges) {
  Open("127.0.3.111");
  for (int i = 0; i < 8; ++i) {
    Bytes reply;
    ASSERT_EQ(ReadVersion(&reply), STATUS_NOERROR) << i;
    EXPECT_EQ(reply, kVersionReply);
  }
  EXPECT_EQ(Counters(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0, 1}));
}

TEST_F(LinkTest, RepliesInOddShapes) {
  Open("127.0.3.112");
  struct Case {
    const char* what;
    sim::ReplyFault fault;
    uint32_t status;
    Bytes reply;  // expected reply buffer
  };
  const Bytes untouched(kVersionReply.size(), 0xEE);
  const Case cases[] = {
      {"one byte per piece", {.split = 1}, 0, kVersionReply},
      {"three bytes per piece", {.split = 3}, 0, kVersionReply},
      {"garbage before the reply",
       {.garbage = {0x00, 0x55, 0x55, 0x41, 0xFF, 0x55, 0x80, 0x13, 0x55}},
       0,
       kVersionReply},
      {"wrong counter", {.counter_offset = 2}, ERR_TIMEOUT, untouched},
      {"after the wrong counter", {}, 0, kVersionReply},
      {"reply sent twice", {.duplicate = true}, 0, kVersionReply},
      {"after the duplicate", {}, 0, kVersionReply},
      {"adapter status",
       {.status = 0x0505},
       0x505,
       {0x05, 0x05, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ReplyFault fault = c.fault;
    fault.letter = 'I';
    sim_->InjectFault(fault);
    Bytes reply;
    // Only the time-out case waits for its whole time-out.
    EXPECT_EQ(ReadVersion(&reply, c.status == ERR_TIMEOUT ? 300 : 3000), c.status);
    EXPECT_EQ(reply, c.reply);
    sim_->ClearFaults();
  }
}

TEST_F(LinkTest, LateReplyAfterATimeOutIsNotTaken) {
  Open("127.0.3.113");
  // The first reply comes after its exchange gave up, and just before the second reply.
  sim_->InjectFault({.letter = 'L', .until_next = true, .status = 0x0505});
  Bytes reply(2, 0xEE);
  EXPECT_EQ(device_.Begin().Exchange('L', {}, reply, 500), ERR_TIMEOUT);
  EXPECT_EQ(device_.Begin().Exchange('L', {}, reply, 5000), STATUS_NOERROR);
  EXPECT_EQ(reply, (Bytes{0x00, 0x00})) << Hex(reply);
  EXPECT_EQ(Counters(), (std::vector<int>{0, 1, 2}));
}

TEST_F(LinkTest, ClosedConnectionAnswersTimeOutThenNotConnected) {
  Open("127.0.3.114");
  sim_->InjectFault({.letter = 'I', .close = true});
  Bytes reply;
  EXPECT_EQ(ReadVersion(&reply, 300), ERR_TIMEOUT);
  // The adapter has gone: the device answers as not connected, also before it is closed.
  EXPECT_EQ(ReadVersion(&reply), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device_.Close(), STATUS_NOERROR);
  EXPECT_EQ(ReadVersion(&reply), ERR_DEVICE_NOT_CONNECTED);
}

// Part of a request went out, then the send stalled: the adapter would complete the frame with
// the next request's bytes, so the device closes the connection and answers 8 from then on.
TEST_F(LinkTest, PartialSendClosesTheConnection) {
  sim_ = StartSim("127.0.3.115");
  zk::testing::StallingStream* stalling = nullptr;
  PtDevice device(&trace_, [&](const std::string& ip, uint16_t port, uint32_t timeout_ms,
                               std::unique_ptr<net::TcpStream>* out) {
    std::unique_ptr<net::TcpStream> raw;
    net::NetStatus st = ConnectTcp(ip, port, timeout_ms, &raw);
    if (!st.ok()) return st;
    auto wrapped = std::make_unique<zk::testing::StallingStream>(std::move(raw));
    stalling = wrapped.get();
    *out = std::move(wrapped);
    return st;
  });
  ASSERT_EQ(device.Open(Transport::kLan, "127.0.3.115", 0), STATUS_NOERROR);
  stalling->StallAfter(2);
  Bytes reply(12, 0xEE);
  // The send failure is a Winsock number, never a J2534 status.
  EXPECT_EQ(device.Begin().Exchange('I', {}, reply, 500), 10060u);
  stalling = nullptr;  // closed with the connection
  EXPECT_EQ(device.Begin().Exchange('I', {}, reply, 500), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(reply, Bytes(12, 0xEE));
  EXPECT_EQ(device.Close(), STATUS_NOERROR);
  ASSERT_TRUE(sim_->WaitForRequests(1, 5000));
  EXPECT_EQ(sim_->Requests().size(), 1u);  // the handshake only
}

// The adapter holds a request for longer than seven time-outs and then answers in order. After
// six exchanges in a row without their reply the device gives the connection up, before a late
// reply could carry the counter a new request expects.
TEST_F(LinkTest, StalledAdapterClosesTheConnectionAfterSixTimeOuts) {
  Open("127.0.3.116");
  sim_->InjectFault({.delay_ms = 8 * kExchangeTimeoutMs});
  Bytes reply;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ReadVersion(&reply), ERR_TIMEOUT) << i;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadVersion(&reply), ERR_DEVICE_NOT_CONNECTED) << i;
    EXPECT_EQ(reply, Bytes(kVersionReply.size(), 0xEE));
  }
  ASSERT_TRUE(sim_->WaitForRequests(7, 20000));                    // read once the stall ends
  EXPECT_EQ(Counters(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));  // handshake and six requests
  EXPECT_EQ(device_.Close(), STATUS_NOERROR);
  EXPECT_EQ(device_.Open(Transport::kLan, "127.0.3.116", 0), STATUS_NOERROR);
  EXPECT_EQ(ReadVersion(&reply), STATUS_NOERROR);
  EXPECT_EQ(reply, kVersionReply);
}

}  // namespace
}  // namespace zk::driver::testing
