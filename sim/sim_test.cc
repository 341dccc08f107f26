/*
 * Tests drive the simulator as a client does. Each test starts it on its own loopback address with
 * a fixed identity and battery voltage, dials the default port, and checks either whole exchanges
 * through FrameLink or the raw bytes that arrive. Between exchanges the tests set the fault queue
 * to shape the coming replies and read the Requests record to see what the simulator received. The
 * last two tests check RequestReader's framing and the host-address rule on their own, without a
 * server.
 */
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <chrono>

#include "devicelink/frame.h"
#include "devicelink/frame_link.h"
#include "sim/adapter.h"
#include "sim/request_reader.h"

namespace zk::sim {
namespace {

using Bytes = std::vector<uint8_t>;

class SimTest : public ::testing::Test {
 protected:
  // Each test passes a different 127.0.2.x address, so servers on the same default port do not
  // collide. The identity and battery values set here reappear, little-endian, in the expected
  // 'I', 'L' and 'J' data below.
  void StartSim(const char* ip) {
    Options o;
    o.address = ip;
    o.identity = {0xFF01, 0x01020304, 778899};
    o.battery_mv = 12345;
    sim_ = std::make_unique<Simulator>(o);
    ASSERT_TRUE(sim_->Start().ok());
  }
  std::unique_ptr<net::TcpStream> Dial() {
    std::unique_ptr<net::TcpStream> s;
    // Dials kDefaultPort rather than sim_->port(); the two match because StartSim leaves
    // Options::port at its default.
    EXPECT_TRUE(net::TcpStream::Connect(sim_->address(), kDefaultPort, 1000, &s).ok());
    return s;
  }
  // What arrives: at least `least` bytes (waited for up to 5 s), then whatever follows until
  // `quiet_ms` pass without a byte.
  static Bytes Collect(net::TcpStream* s, size_t least, uint32_t quiet_ms) {
    Bytes got;
    uint8_t buf[256];
    auto first = net::DeadlineIn(5000);
    for (;;) {
      // The 5 s deadline is computed once, so it bounds the whole wait for the first `least`
      // bytes; after that, each read gets a fresh quiet_ms window. With `least` 0, as for a
      // dropped reply, the first read already uses the quiet window.
      net::RecvResult r = s->Recv(buf, got.size() < least ? first : net::DeadlineIn(quiet_ms));
      // A timeout and a closed stream both end the collection with whatever has arrived.
      if (r.state != net::RecvState::kData) return got;
      got.insert(got.end(), buf, buf + r.count);
    }
  }
  std::unique_ptr<Simulator> sim_;
};

TEST_F(SimTest, AnswersEachCommandOfTheAdapter) {
  StartSim("127.0.2.1");
  auto s = Dial();
  link::FrameLink link(link::kUpdaterVariant);
  // In the 'I' data, 01 FF is hw_type 0xFF01, 04 03 02 01 is fw_version 0x01020304 and 93 E2 0B 00
  // is serial 778899 (0x000BE293), each little-endian. The 39 30 in 'L' and 'J' is the battery
  // 12345 (0x3039). For '[', the broadcast address gets status 10 and the three-byte payload gets
  // 0x505.
  struct Case {
    uint8_t letter;
    Bytes payload;
    uint16_t status;
    Bytes data;
  } cases[] = {
      {'T', {}, 0, {}},
      {'I', {}, 0, {0x01, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x93, 0xE2, 0x0B, 0x00}},
      {'L', {}, 0, {0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x39, 0x30, 0x00, 0x00}},
      {'J', {0x00, 0x00, 0x03, 0x00}, 0, {0, 0, 3, 0, 0, 0, 0x39, 0x30, 0, 0}},
      {'J', {0x00, 0x00, 0x06, 0x00}, 15, {}},
      {'[', {10, 0, 0, 5}, 0, {0, 0, 0, 10, 0, 0, 5}},
      {'[', {192, 168, 1, 255}, 10, {}},
      {'[', {192, 168, 1}, 0x505, {}},
      {'M', {1, 0}, 1, {}},
      {'U', {}, 0, {}},
      {'K', {}, 0, {}},  // last: the adapter restarts into its boot loader
  };
  for (const Case& c : cases) {
    // One link serves every case, so its counter advances from case to case as a real client's
    // would.
    link::ExchangeOutcome out = link.Exchange(s.get(), c.letter, c.payload, 1000);
    ASSERT_EQ(out.status, link::ExchangeStatus::kOk) << c.letter;
    EXPECT_EQ(link.reply().letter(), c.letter);
    EXPECT_EQ(link.reply().status(), c.status) << c.letter;
    EXPECT_EQ(Bytes(link.reply().data().begin(), link.reply().data().end()), c.data) << c.letter;
  }
  // Only the first '[' took effect: the refused broadcast and the short payload left the applied
  // address at 10.0.0.5.
  EXPECT_EQ(sim_->AppliedAddress(), (Bytes{10, 0, 0, 5}));
  auto requests = sim_->Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[5].letter, '[');
  EXPECT_EQ(requests[5].payload, (Bytes{10, 0, 0, 5}));
  EXPECT_EQ(requests[1].counter, 2);  // the updater's counter steps by two
}

TEST_F(SimTest, RepliesCarryTheRequestCounterPlusOne) {
  StartSim("127.0.2.2");
  auto s = Dial();
  // Counters 0 to 6 keep counter + 1 within the three bits at the top of byte 3, so no wrap modulo
  // 8 comes into play.
  for (uint8_t counter = 0; counter < 7; ++counter) {
    Bytes frame;
    ASSERT_EQ(link::EncodeRequest('T', {}, counter, &frame), link::EncodeResult::kOk);
    ASSERT_TRUE(s->SendAll(frame, net::DeadlineIn(1000)).ok());
    Bytes got = Collect(s.get(), 7, 200);
    // A handshake reply is seven bytes; any more would mean an extra reply.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[3] >> 5, counter + 1);
  }
}

TEST_F(SimTest, ServesSeveralConnectionsAtOnce) {
  StartSim("127.0.2.3");
  auto a = Dial();
  auto b = Dial();
  link::FrameLink la(link::kDriverVariant), lb(link::kDriverVariant);
  // The two links alternate, so each connection's thread must answer while the other connection
  // stays open.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(la.Exchange(a.get(), 'T', {}, 1000).status, link::ExchangeStatus::kOk);
    EXPECT_EQ(lb.Exchange(b.get(), 'I', {}, 1000).status, link::ExchangeStatus::kOk);
  }
  EXPECT_EQ(sim_->ConnectionsAccepted(), 2);
  EXPECT_EQ(sim_->ConnectionsOpen(), 2);
  auto requests = sim_->Requests();
  ASSERT_EQ(requests.size(), 6u);
  // Consecutive requests came on different connections, so the record numbers them apart.
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

// What each fault puts on the wire for a handshake with counter 0.
TEST_F(SimTest, FaultsShapeTheBytesOnTheWire) {
  StartSim("127.0.2.4");
  // This is the reply to 'T' with counter 0. The counter 0 + 1 sits in the top three bits of byte
  // 3, giving 0x20. With counter_offset 2 that byte becomes 2 << 5 = 0x40, and a status fault of
  // 0x0E shows as 0E 00 in bytes 4 and 5.
  const Bytes reply = {0x55, 0x54, 0x02, 0x20, 0x00, 0x00, 0x00};
  Bytes doubled = reply;
  doubled.insert(doubled.end(), reply.begin(), reply.end());
  struct Case {
    const char* what;
    ReplyFault fault;
    Bytes want;
  } cases[] = {
      {"none", {}, reply},
      {"garbage",
       {.garbage = {0x00, 0x55, 0x13}},
       {0x00, 0x55, 0x13, 0x55, 0x54, 0x02, 0x20, 0, 0, 0}},
      {"split", {.split = 2}, reply},
      {"wrong counter", {.counter_offset = 2}, {0x55, 0x54, 0x02, 0x40, 0x00, 0x00, 0x00}},
      {"duplicate", {.duplicate = true}, doubled},
      {"status", {.status = 0x0E}, {0x55, 0x54, 0x02, 0x20, 0x0E, 0x00, 0x00}},
      {"drop", {.drop = true}, {}},
      {"other letter", {.letter = 'I', .drop = true}, reply},
  };
  auto s = Dial();
  const Bytes handshake = {0x55, 0x54, 0x00, 0x00, 0x00};
  for (const Case& c : cases) {
    // Clearing first keeps a fault that matched nothing, such as the 'I' fault of the last case,
    // from shaping a later reply.
    sim_->ClearFaults();
    sim_->InjectFault(c.fault);
    ASSERT_TRUE(s->SendAll(handshake, net::DeadlineIn(1000)).ok());
    // For "drop" the expected bytes are empty, so Collect waits only the 150 ms quiet window. The
    // split reply's 2-byte pieces, 1 ms apart, fall within that window and are joined.
    EXPECT_EQ(Collect(s.get(), c.want.size(), 150), c.want) << c.what;
  }
}

TEST_F(SimTest, DelayedAndClosingFaults) {
  StartSim("127.0.2.5");
  auto s = Dial();
  link::FrameLink link(link::kUpdaterVariant);
  sim_->InjectFault({.letter = 'T', .delay_ms = 300});
  link::ExchangeOutcome delayed = link.Exchange(s.get(), 'T', {}, 5000);
  EXPECT_EQ(delayed.status, link::ExchangeStatus::kOk);
  // 299 rather than 300 leaves one millisecond of slack.
  EXPECT_GE(delayed.elapsed_ms, 299u);

  // A held reply comes only with the next request, so the client has given up on it; it is
  // not taken for the next request's reply.
  sim_->InjectFault({.letter = 'T', .until_next = true});
  EXPECT_EQ(link.Exchange(s.get(), 'T', {}, 50).status, link::ExchangeStatus::kTimedOut);
  EXPECT_EQ(link.Exchange(s.get(), 'I', {}, 1000).status, link::ExchangeStatus::kOk);
  EXPECT_EQ(link.reply().letter(), 'I');

  // A fault with letter 0 matches any request, so the 'T' below closes the connection.
  sim_->InjectFault({.close = true});
  EXPECT_EQ(link.Exchange(s.get(), 'T', {}, 1000).status, link::ExchangeStatus::kClosed);
}

// The next request may come in the same read as the one whose reply is held: the held reply
// goes out then, not after a request that never comes.
TEST_F(SimTest, HeldReplyGoesOutForANextRequestAlreadyRead) {
  StartSim("127.0.2.7");
  auto s = Dial();
  const Bytes handshake = {0x55, 0x54, 0x00, 0x00, 0x00};
  const Bytes reply = {0x55, 0x54, 0x02, 0x20, 0x00, 0x00, 0x00};
  Bytes two = handshake;
  two.insert(two.end(), handshake.begin(), handshake.end());
  Bytes both = reply;
  both.insert(both.end(), reply.begin(), reply.end());
  sim_->InjectFault({.letter = 'T', .until_next = true});
  // Both handshakes go out in one write, so the simulator may read them together; Collect then
  // expects both replies.
  ASSERT_TRUE(s->SendAll(two, net::DeadlineIn(1000)).ok());
  EXPECT_EQ(Collect(s.get(), both.size(), 150), both);
}

TEST_F(SimTest, ReplyDelayHoldsEveryReply) {
  Options o;
  o.address = "127.0.2.6";
  // 150000 µs is 150 ms, three times the 50 ms that the first exchange waits.
  o.reply_delay_us = 150000;
  sim_ = std::make_unique<Simulator>(o);
  ASSERT_TRUE(sim_->Start().ok());
  auto s = Dial();
  link::FrameLink link(link::kUpdaterVariant);
  // Not before the delay: the reply to a client that waits less is late, and the next request is
  // answered after the delay too.
  EXPECT_EQ(link.Exchange(s.get(), 'T', {}, 50).status, link::ExchangeStatus::kTimedOut);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Exchange(s.get(), 'I', {}, 2000).status, link::ExchangeStatus::kOk);
  EXPECT_EQ(link.reply().letter(), 'I');
  // Measured from the 'I' request, whose own reply also waits out the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
}

TEST(RequestReader, SkipsNoiseAndWaitsForWholeFrames) {
  RequestReader r;
  RequestFrame f;
  // The bytes before 0x55 0x44 are noise. The header of the 'D' frame arrives here, but not its
  // payload.
  r.Append(Bytes{0x00, 0x55, 0x7F, 0x55, 0x44, 0x02});
  EXPECT_FALSE(r.Next(&f));
  r.Append(Bytes{0x20, 0xAA, 0xBB});
  // The payload AA BB has arrived, yet the frame is not whole until the byte after it comes in the
  // next append.
  EXPECT_FALSE(r.Next(&f));
  r.Append(Bytes{0x00, 0x55, 0x54, 0x00, 0x00, 0x00});
  ASSERT_TRUE(r.Next(&f));
  EXPECT_EQ(f.letter, 'D');
  // 0x20 >> 5 gives counter 1.
  EXPECT_EQ(f.counter, 1);
  EXPECT_EQ(f.payload, (Bytes{0xAA, 0xBB}));
  ASSERT_TRUE(r.Next(&f));
  EXPECT_EQ(f.letter, 'T');
  EXPECT_FALSE(r.Next(&f));
}

TEST(HostAddress, UsableAddresses) {
  // Refused are a first byte of 0, loopback, multicast, the all-ones broadcast, and a last byte of
  // 0 or 255.
  const std::pair<std::array<uint8_t, 4>, bool> cases[] = {
      {{192, 168, 0, 10}, true},     {{10, 0, 0, 5}, true},     {{192, 168, 1, 3}, true},
      {{0, 1, 2, 3}, false},         {{127, 0, 0, 1}, false},   {{224, 0, 0, 1}, false},
      {{255, 255, 255, 255}, false}, {{192, 168, 1, 0}, false}, {{192, 168, 1, 255}, false},
  };
  for (const auto& [a, want] : cases) {
    EXPECT_EQ(IsUsableHostAddress(a), want) << int(a[0]) << "." << int(a[3]);
  }
}

}  // namespace
}  // namespace zk::sim
