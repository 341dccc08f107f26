// The shared exchange against the simulated adapter and its faults.
#include "devicelink/frame_link.h"

#include <gtest/gtest.h>

#include "sim/sim.h"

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
  sim_->InjectFault({.wrong_counter = true});
  ExchangeOutcome out = link.Exchange(stream_.get(), 'T', {}, 200);
  EXPECT_EQ(out.status, ExchangeStatus::kTimedOut);
  EXPECT_EQ(out.parser_state, 0);
  EXPECT_GE(out.elapsed_ms, 150u);
}

TEST_F(FrameLinkTest, TimeOutNamesTheStateOfAnUnfinishedReply) {
  Start("127.0.2.13");
  FrameLink link(kUpdaterVariant);
  // Pieces of 5 bytes, 400 ms apart: only the header and three bytes of data arrive in time.
  sim_->InjectFault({.split = 5, .split_gap_ms = 400});
  ExchangeOutcome out = link.Exchange(stream_.get(), 'I', {}, 200);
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
    sim_->InjectFault({.letter = 'L', .delay_ms = 250});
    EXPECT_EQ(link.Exchange(stream_.get(), 'L', {}, 100).status, ExchangeStatus::kTimedOut);
    // The next request is sent while the late 'L' reply is still on its way.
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

}  // namespace
}  // namespace zk::link
