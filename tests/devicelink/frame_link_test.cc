// The shared exchange against the simulated adapter and its faults.
#include "devicelink/frame_link.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "sim/sim.h"
#include "tests/devicelink/stalling_stream.h"

namespace zk::link {
namespace {

using Bytes = std::vector<uint8_t>;

class FrameLinkTest : public ::testing::Test {
 protected:
  void Start(const char* ip) {
    sim::Options o;
    o.address = ip;
    sim_ = std::make_unique<sim::Simulator>(o);
    ASSERT_TRUE(sim_->Start().ok());
    ASSERT_TRUE(net::TcpStream::Connect(ip, sim::kDefaultPort, 1000, &stream_).ok());
  }
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<net::TcpStream> stream_;
};

TEST_F(FrameLinkTest, CounterCyclesThroughSevenValuesForTheDriver) {
  Start("127.0.2.10");
  FrameLink link(kDriverVariant);
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(link.Exchange(stream_.get(), 'T', {}, 1000).status, ExchangeStatus::kOk) << i;
  }
  Bytes counters;
  for (const sim::Request& r : sim_->Requests()) counters.push_back(r.counter);
  EXPECT_EQ(counters, (Bytes{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(link.counter(), 1);
}

TEST_F(FrameLinkTest, SurvivesSplitGarbledAndDuplicatedReplies) {
  Start("127.0.2.11");
  FrameLink link(kUpdaterVariant);
  const sim::ReplyFault faults[] = {
      {.split = 1},
      {.split = 3},
      {.garbage = {0x55, 0x49, 0x55, 0x00, 0x13}},
      {.duplicate = true},
      {.garbage = {0x55, 0x49, 0x0A, 0x40}, .split = 1},  // header of another counter,
  };
  for (const sim::ReplyFault& f : faults) {
    sim_->InjectFault(f);
    ExchangeOutcome out = link.Exchange(stream_.get(), 'I', {}, 2000);
    ASSERT_EQ(out.status, ExchangeStatus::kOk);
    EXPECT_EQ(link.reply().data().size(), 10u);
  }
}

TEST_F(FrameLinkTest, WrongCounterIsSkippedUntilTheTimeOut) {
  Start("127.0.2.12");
  FrameLink link(kDriverVariant);
  sim_->InjectFault({.counter_offset = 2});
  ExchangeOutcome out = link.Exchange(stream_.get(), 'T', {}, 200);
  EXPECT_EQ(out.status, ExchangeStatus::kTimedOut);
  EXPECT_EQ(out.parser_state, 0);
  EXPECT_GE(out.elapsed_ms, 150u);
}

TEST_F(FrameLinkTest, TimeOutNamesTheStateOfAnUnfinishedReply) {
  Start("127.0.2.13");
  FrameLink link(kUpdaterVariant);
  // Pieces of 5 bytes, 3 s apart: only the header and three bytes of data arrive in time, with
  // a second to spare on either side.
  sim_->InjectFault({.split = 5, .split_gap_ms = 3000});
  ExchangeOutcome out = link.Exchange(stream_.get(), 'I', {}, 1000);
  EXPECT_EQ(out.status, ExchangeStatus::kTimedOut);
  EXPECT_EQ(out.parser_state, 3);
}

// After a time-out, the reply to the abandoned request arrives late. For both clients it must
// not be taken as the reply to the next request.
TEST_F(FrameLinkTest, LateReplyIsNeverTakenForTheNextRequest) {
  Start("127.0.2.14");
  for (const Variant& v : {kDriverVariant, kUpdaterVariant}) {
    FrameLink link(v);
    sim_->ClearRequests();
    sim_->InjectFault({.letter = 'L', .until_next = true});
    EXPECT_EQ(link.Exchange(stream_.get(), 'L', {}, 100).status, ExchangeStatus::kTimedOut);
    // The late 'L' reply comes once the next request has arrived, just before its reply.
    ExchangeOutcome out = link.Exchange(stream_.get(), 'I', {}, 1000);
    ASSERT_EQ(out.status, ExchangeStatus::kOk);
    EXPECT_EQ(link.reply().letter(), 'I');
    EXPECT_EQ(link.reply().data().size(), 10u);
    auto requests = sim_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].counter, requests[1].counter);
  }
}

TEST_F(FrameLinkTest, LocalFailures) {
  Start("127.0.2.15");
  FrameLink link(kUpdaterVariant);
  EXPECT_EQ(link.Exchange(nullptr, 'T', {}, 100).status, ExchangeStatus::kNoStream);
  Bytes huge(kMaxPayload + 1);
  EXPECT_EQ(link.Exchange(stream_.get(), 'D', huge, 100).status, ExchangeStatus::kPayloadTooLong);
  EXPECT_TRUE(sim_->Requests().empty());
  sim_->InjectFault({.close = true});
  EXPECT_EQ(link.Exchange(stream_.get(), 'T', {}, 5000).status, ExchangeStatus::kClosed);
}

TEST_F(FrameLinkTest, PartOfAFrameSentGivesTheConnectionUp) {
  Start("127.0.2.16");
  for (const Variant& v : {kDriverVariant, kUpdaterVariant}) {
    testing::StallingStream stream(std::move(stream_));
    FrameLink link(v);
    ASSERT_EQ(link.Exchange(&stream, 'T', {}, 1000).status, ExchangeStatus::kOk);
    stream.StallAfter(3);  // 55 'L' and half the length word
    ExchangeOutcome out = link.Exchange(&stream, 'L', {}, 1000);
    EXPECT_EQ(out.status, ExchangeStatus::kSendFailed);
    EXPECT_EQ(out.error, 10060);
    EXPECT_TRUE(out.close);
    EXPECT_TRUE(link.given_up());
    // The adapter would complete the frame with the next request's bytes: nothing more is sent.
    stream.StallAfter(SIZE_MAX);
    EXPECT_EQ(link.Exchange(&stream, 'I', {}, 1000).status, ExchangeStatus::kNoStream);
    EXPECT_EQ(sim_->Requests().size(), 1u);
    // A new connection starts afresh.
    sim_->ClearRequests();
    ASSERT_TRUE(net::TcpStream::Connect("127.0.2.16", sim::kDefaultPort, 1000, &stream_).ok());
    link.Reset();
    EXPECT_EQ(link.Exchange(stream_.get(), 'I', {}, 1000).status, ExchangeStatus::kOk);
    ASSERT_TRUE(sim_->WaitForRequests(1, 5000));
    sim_->ClearRequests();
  }
}

// The adapter holds one request for longer than seven time-outs and then answers everything in
// order. The link gives the connection up before a late reply could match a new request.
TEST_F(FrameLinkTest, StallGivesUpBeforeTheCounterRepeats) {
  Start("127.0.2.17");
  for (const Variant& v : {kDriverVariant, kUpdaterVariant}) {
    SCOPED_TRACE(v.counter_step);
    const int limit = MaxUnanswered(v);
    EXPECT_EQ(limit, v.counter_step == 1 ? 6 : 3);
    FrameLink link(v);
    ASSERT_EQ(link.Exchange(stream_.get(), 'T', {}, 1000).status, ExchangeStatus::kOk);
    sim_->ClearRequests();
    constexpr uint32_t kTimeout = 100;
    sim_->InjectFault({.delay_ms = kTimeout * 8});
    for (int i = 1; i <= limit; ++i) {
      ExchangeOutcome out = link.Exchange(stream_.get(), 'I', {}, kTimeout);
      EXPECT_EQ(out.status, ExchangeStatus::kTimedOut) << i;
      EXPECT_EQ(out.close, i == limit) << i;
    }
    EXPECT_TRUE(link.given_up());
    EXPECT_EQ(link.Exchange(stream_.get(), 'I', {}, kTimeout).status, ExchangeStatus::kNoStream);
    // Every request the link sent is answered in order once the stall ends; none was taken.
    ASSERT_TRUE(sim_->WaitForRequests(static_cast<size_t>(limit), 10000));
    EXPECT_EQ(sim_->Requests().size(), static_cast<size_t>(limit));
    // One answered exchange in between starts the count afresh.
    stream_->Close();
    ASSERT_TRUE(net::TcpStream::Connect("127.0.2.17", sim::kDefaultPort, 1000, &stream_).ok());
    link.Reset();
    for (int round = 0; round < 2; ++round) {
      for (int i = 1; i < limit; ++i) {
        sim_->InjectFault({.letter = 'L', .drop = true});
        ExchangeOutcome out = link.Exchange(stream_.get(), 'L', {}, kTimeout);
        EXPECT_EQ(out.status, ExchangeStatus::kTimedOut);
        EXPECT_FALSE(out.close);
      }
      EXPECT_EQ(link.Exchange(stream_.get(), 'I', {}, 1000).status, ExchangeStatus::kOk);
    }
    EXPECT_FALSE(link.given_up());
  }
}

TEST_F(FrameLinkTest, PeerCloseGivesTheConnectionUp) {
  Start("127.0.2.18");
  FrameLink link(kDriverVariant);
  sim_->InjectFault({.close = true});
  ExchangeOutcome out = link.Exchange(stream_.get(), 'T', {}, 5000);
  EXPECT_EQ(out.status, ExchangeStatus::kClosed);
  EXPECT_TRUE(out.close);
  EXPECT_EQ(link.Exchange(stream_.get(), 'T', {}, 100).status, ExchangeStatus::kNoStream);
}

}  // namespace
}  // namespace zk::link
