// The simulated adapter's channels and vehicle, driven through AdapterSession as the wire would.
#include "sim/adapter.h"

#include <gtest/gtest.h>

#include <optional>

#include "devicelink/frame.h"
#include "sim/j2534_defs.h"

namespace zk::sim {
namespace {

namespace j = j2534;
using Bytes = std::vector<uint8_t>;
using link::AppendU16;
using link::AppendU32;

// Builds the 'A' (connect) payload from three 32-bit fields: protocol, flags and baud. The literal
// payloads elsewhere, such as {2, 0} for channel 2 or 0xE0, 0x2E for 12000 mV, show that
// multi-byte fields are little-endian.
Bytes Connect(uint32_t protocol, uint32_t flags, uint32_t baud) {
  Bytes p;
  AppendU32(&p, protocol);
  AppendU32(&p, flags);
  AppendU32(&p, baud);
  return p;
}

// Builds one transmit record: protocol, flags, a 16-bit data length and a zero 16-bit field, then
// the data. Padding always adds 4 − size % 4 bytes, so a 5-byte message gets 3 bytes and a 4-byte
// message gets a full 4, matching the receive parsing in Read.
Bytes TxRecord(uint32_t protocol, uint32_t flags, const Bytes& data) {
  Bytes p;
  AppendU32(&p, protocol);
  AppendU32(&p, flags);
  AppendU16(&p, static_cast<uint16_t>(data.size()));
  AppendU16(&p, 0);
  p.insert(p.end(), data.begin(), data.end());
  p.insert(p.end(), 4 - data.size() % 4, 0);
  return p;
}

// One received record as Read decodes it; status carries indications such as kTxMsgType, kTxDone
// or kStartOfMessage, and is 0 for a plain message.
struct Received {
  uint32_t protocol, status;
  Bytes data;
};

class AdapterTest : public ::testing::Test {
 protected:
  // A session without a stopping flag, so a read with a timeout waits out its full time when no
  // message comes.
  AdapterTest() : shared_(Identity{}, 12600, VehicleState{}), session_(&shared_) {}

  uint16_t Open(uint32_t protocol, uint32_t baud = 500000, uint32_t flags = 0) {
    Reply r = session_.Handle('A', Connect(protocol, flags, baud));
    EXPECT_EQ(r.status, 0);
    // A failed connect is recorded as a test failure but execution continues, and channel number 0
    // comes back when the reply is too short.
    return r.data.size() >= 2 ? link::GetU16(r.data.data()) : 0;
  }
  uint16_t Write(uint16_t ch, uint32_t protocol, const Bytes& data, uint32_t flags = 0) {
    // 'D' payload: channel, a message count of 1, a zero 32-bit field, then the single transmit
    // record.
    Bytes p;
    AppendU16(&p, ch);
    AppendU16(&p, 1);
    AppendU32(&p, 0);
    Bytes rec = TxRecord(protocol, flags, data);
    p.insert(p.end(), rec.begin(), rec.end());
    return session_.Handle('D', p).status;
  }
  uint16_t Read(uint16_t ch, uint16_t wanted, uint32_t timeout, std::vector<Received>* out) {
    Bytes p;
    AppendU16(&p, ch);
    AppendU16(&p, wanted);
    AppendU32(&p, timeout);
    Reply r = session_.Handle('C', p);
    out->clear();
    // A reply under two bytes holds no record count, so out stays empty and only the status is
    // returned.
    if (r.data.size() < 2) return r.status;
    size_t at = 2;
    for (uint16_t i = 0; i < link::GetU16(r.data.data()); ++i) {
      const uint8_t* rec = r.data.data() + at;
      uint16_t size = link::GetU16(rec + 12);
      out->push_back({link::GetU32(rec), link::GetU32(rec + 4), Bytes(rec + 16, rec + 16 + size)});
      // Each record is a 16-byte header with the data length at offset 12, then the padded data. A
      // 12-byte CAN frame takes 16 + 12 + 4 = 32 bytes.
      at += 16 + size + (4 - size % 4);
    }
    // Consuming exactly the whole reply checks both the record count and the padding rule.
    EXPECT_EQ(at, r.data.size());
    return r.status;
  }
  uint16_t StartFilter(uint16_t ch, uint8_t type, const Bytes& mask, const Bytes& pattern,
                       const Bytes& flow = {}, uint16_t* id = nullptr) {
    // 'G' payload: channel, a zero 16-bit field, filter type, mask length, a 6-byte flow-control
    // pattern, a zero 32-bit field, then mask and pattern each padded or cut to 12 bytes. The
    // length byte comes from mask alone, so pattern is expected to be the same length.
    Bytes p;
    AppendU16(&p, ch);
    AppendU16(&p, 0);
    p.push_back(type);
    p.push_back(static_cast<uint8_t>(mask.size()));
    Bytes f6 = flow;
    f6.resize(6);
    p.insert(p.end(), f6.begin(), f6.end());
    AppendU32(&p, 0);
    Bytes m12 = mask, p12 = pattern;
    m12.resize(12);
    p12.resize(12);
    p.insert(p.end(), m12.begin(), m12.end());
    p.insert(p.end(), p12.begin(), p12.end());
    Reply r = session_.Handle('G', p);
    if (id && r.data.size() >= 2) *id = link::GetU16(r.data.data());
    return r.status;
  }
  Reply Ioctl(uint16_t ch, uint16_t id, const Bytes& args = {}) {
    Bytes p;
    AppendU16(&p, ch);
    AppendU16(&p, id);
    p.insert(p.end(), args.begin(), args.end());
    return session_.Handle('J', p);
  }
  uint16_t SetConfig(uint16_t ch, uint32_t param, uint32_t value) {
    Bytes args;
    AppendU32(&args, 1);
    AppendU32(&args, param);
    AppendU32(&args, value);
    return Ioctl(ch, j::kSetConfig, args).status;
  }
  // Flow-control filter for the engine ECU on an ISO 15765 channel.
  void FilterEngine(uint16_t ch) {
    // Passes replies on 0x7E8 (all four ID bytes compared) and names 0x7E0 as the ID that flow
    // control and requests use.
    ASSERT_EQ(StartFilter(ch, j::kFlowControlFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8},
                          {0, 0, 0x07, 0xE0}),
              0);
  }

  AdapterShared shared_;
  AdapterSession session_;
};

TEST_F(AdapterTest, ConnectChecksProtocolBaudFlagsAndSharedWires) {
  struct Case {
    uint32_t protocol, flags, baud;
    uint16_t status;
  } cases[] = {
      {j::kIso15765, 0, 500000, 0},
      {j::kCan, j::kCan29BitId, 250000, 0},  // CAN beside ISO 15765 is allowed
      {j::kCan, 0, 500000, j::kErrChannelInUse},
      {j::kIso9141, 0, 10400, 0},
      {j::kIso14230, 0, 10400, j::kErrChannelInUse},  // the same K-line
      {j::kJ1850Vpw, 0, 12345, j::kErrInvalidBaudrate},
      {j::kJ1850Pwm, 0x4, 41600, j::kErrInvalidFlags},
      {7, 0, 10400, j::kErrInvalidProtocolId},
      {j::kJ1850Pwm, 0, 41600, 0},
      {j::kJ1850Vpw, 0, 10400, j::kErrChannelInUse},
  };
  // Rows run in order on one session, so each expected status depends on the channels earlier rows
  // opened. The four successful connects get channels 1 to 4 in turn.
  uint16_t next = 1;
  for (const Case& c : cases) {
    Reply r = session_.Handle('A', Connect(c.protocol, c.flags, c.baud));
    EXPECT_EQ(r.status, c.status) << c.protocol << "/" << c.baud;
    if (c.status == 0) {
      EXPECT_EQ(r.data, (Bytes{static_cast<uint8_t>(next++), 0}));
    }
  }
  // Channel 2 is the CAN channel opened by the second row; its number is gone after the first
  // disconnect, so a second disconnect finds no channel.
  EXPECT_EQ(session_.Handle('B', Bytes{2, 0}).status, 0);
  EXPECT_EQ(session_.Handle('B', Bytes{2, 0}).status, j::kErrInvalidChannelId);
}

TEST_F(AdapterTest, CanChannelReceivesOnlyThroughPassFilters) {
  uint16_t ch = Open(j::kCan);
  const Bytes request = {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0C};
  std::vector<Received> got;
  ASSERT_EQ(Write(ch, j::kCan, request), 0);
  // Without any pass filter, the ECU's reply to the request is not delivered.
  EXPECT_EQ(Read(ch, 10, 0, &got), j::kErrBufferEmpty);  // no filter: nothing

  uint16_t pass = 0;
  ASSERT_EQ(
      StartFilter(ch, j::kPassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}, {}, &pass), 0);
  ASSERT_EQ(Write(ch, j::kCan, request), 0);
  ASSERT_EQ(Read(ch, 1, 0, &got), 0);
  // The answer is padded to a full 8-byte CAN payload with 0xAA; 0x0D48 is 850 rpm in quarter rpm,
  // as the broadcast test notes.
  EXPECT_EQ(got[0].data, (Bytes{0, 0, 0x07, 0xE8, 0x04, 0x41, 0x0C, 0x0D, 0x48, 0xAA, 0xAA, 0xAA}));

  // The mask selects data byte 5, which is the response service byte 0x41 after the four ID bytes
  // and the length byte 0x04.
  ASSERT_EQ(StartFilter(ch, j::kBlockFilter, {0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0x41}), 0);
  ASSERT_EQ(Write(ch, j::kCan, request), 0);
  EXPECT_EQ(Read(ch, 1, 0, &got), j::kErrBufferEmpty);  // the block filter wins
  // 'H' payload: channel and filter ID; 9 was never returned by StartFilter, so it is rejected.
  EXPECT_EQ(session_.Handle('H', Bytes{static_cast<uint8_t>(ch), 0, 9, 0}).status,
            j::kErrInvalidFilterId);
}

// The engine ECU broadcasts its status frame unasked; only a pass filter that lets 0x316 in
// shows it, and the rolling counter steps from one frame to the next.
TEST_F(AdapterTest, EngineStatusBroadcastReachesAPassFilterUnasked) {
  uint16_t ch = Open(j::kCan);
  std::vector<Received> got;
  ASSERT_EQ(StartFilter(ch, j::kPassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}), 0);
  // The only filter passes 0x7E8, so the wait runs out and the timeout leaves got empty.
  EXPECT_EQ(Read(ch, 1, 250, &got), j::kErrTimeout);  // 0x316 is filtered out
  EXPECT_TRUE(got.empty());

  ASSERT_EQ(StartFilter(ch, j::kPassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x03, 0x16}), 0);
  // Allows up to 5000 for two broadcasts to arrive.
  ASSERT_EQ(Read(ch, 2, 5000, &got), 0);
  ASSERT_EQ(got.size(), 2u);
  // 850 rpm in quarter rpm is 0x0D48; speed 0; then the counter.
  const Bytes head = {0, 0, 0x03, 0x16, 0x0D, 0x48, 0x00};
  for (const Received& r : got) {
    EXPECT_EQ(r.protocol, j::kCan);
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.data.size(), 12u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 7), head);
    EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.end()), (Bytes{0, 0, 0, 0}));
  }
  // The cast to uint8_t makes a counter wrapping from 0xFF to 0x00 still count as a step of 1.
  EXPECT_EQ(static_cast<uint8_t>(got[1].data[7] - got[0].data[7]), 1);
}

TEST_F(AdapterTest, LoopbackEchoesTransmittedMessages) {
  uint16_t ch = Open(j::kCan);
  ASSERT_EQ(SetConfig(ch, j::kLoopback, 1), 0);
  ASSERT_EQ(Write(ch, j::kCan, {0, 0, 0x01, 0x23, 0xAB}), 0);
  std::vector<Received> got;
  ASSERT_EQ(Read(ch, 1, 0, &got), 0);
  // An echoed transmission is marked kTxMsgType so it can be told apart from a received frame.
  EXPECT_EQ(got[0].status, j::kTxMsgType);
  EXPECT_EQ(got[0].data, (Bytes{0, 0, 0x01, 0x23, 0xAB}));
  // Three bytes cannot hold a 4-byte CAN ID, so the message is invalid.
  EXPECT_EQ(Write(ch, j::kCan, {0, 0, 1}), j::kErrInvalidMsg);
  // The record's protocol must match the channel's protocol.
  EXPECT_EQ(Write(ch, j::kIso15765, {0, 0, 1, 2, 3}), j::kErrMsgProtocolId);
}

TEST_F(AdapterTest, Iso15765NeedsFlowControlAndSegmentsBothWays) {
  uint16_t ch = Open(j::kIso15765);
  const Bytes vin_request = {0, 0, 0x07, 0xDF, 0x09, 0x02};
  EXPECT_EQ(Write(ch, j::kIso15765, vin_request), j::kErrNoFlowControl);
  FilterEngine(ch);
  // 0x7DF does not match the filter's flow-control ID 0x7E0, so there is still no flow control for
  // it.
  EXPECT_EQ(Write(ch, j::kIso15765, {0, 0, 0x07, 0xDF, 0x09, 0x02}), j::kErrNoFlowControl);
  ASSERT_EQ(Write(ch, j::kIso15765, {0, 0, 0x07, 0xE0, 0x09, 0x02}), 0);

  std::vector<Received> got;
  // Expected order: the transmit-done indication with only the ID, the start-of-message indication
  // for 0x7E8, then the whole reassembled answer 0x49 0x02 0x01 followed by the VIN.
  ASSERT_EQ(Read(ch, 3, 0, &got), 0);
  EXPECT_EQ(got[0].status, j::kTxDone);
  EXPECT_EQ(got[0].data, (Bytes{0, 0, 0x07, 0xE0}));
  EXPECT_EQ(got[1].status, j::kStartOfMessage);
  EXPECT_EQ(got[1].data, (Bytes{0, 0, 0x07, 0xE8}));
  Bytes want = {0, 0, 0x07, 0xE8, 0x49, 0x02, 0x01};
  std::string vin = VehicleState{}.vin;
  want.insert(want.end(), vin.begin(), vin.end());
  EXPECT_EQ(got[2].status, 0u);
  EXPECT_EQ(got[2].data, want);
}

TEST_F(AdapterTest, Iso15765BlockSizeAsksForEveryBlock) {
  uint16_t ch = Open(j::kIso15765);
  FilterEngine(ch);
  ASSERT_EQ(SetConfig(ch, j::kIso15765Bs, 1), 0);  // flow control after every frame
  ASSERT_EQ(Write(ch, j::kIso15765, {0, 0, 0x07, 0xE0, 0x09, 0x02}), 0);
  std::vector<Received> got;
  ASSERT_EQ(Read(ch, 3, 0, &got), 0);
  ASSERT_EQ(got.size(), 3u);
  // 4 ID bytes, the 3 bytes 0x49 0x02 0x01 and the 17 VIN characters.
  EXPECT_EQ(got[2].data.size(), 4u + 3 + 17);  // the whole VIN answer
}

TEST_F(AdapterTest, Iso15765SendsLongRequestsWithFlowControlFromTheEcu) {
  uint16_t ch = Open(j::kIso15765);
  FilterEngine(ch);
  // A 10-byte tester-present request goes out as first and consecutive frame.
  ASSERT_EQ(Write(ch, j::kIso15765, {0, 0, 0x07, 0xE0, 0x3E, 0, 1, 2, 3, 4, 5, 6, 7, 8}), 0);
  std::vector<Received> got;
  ASSERT_EQ(Read(ch, 2, 0, &got), 0);
  EXPECT_EQ(got[0].status, j::kTxDone);
  // The ECU answers the 10-byte request as 0x7E 0x00 on 0x7E8.
  EXPECT_EQ(got[1].data, (Bytes{0, 0, 0x07, 0xE8, 0x7E, 0x00}));
}

TEST_F(AdapterTest, ReadMsgsStatusesAndReplyRoom) {
  uint16_t ch = Open(j::kCan);
  ASSERT_EQ(SetConfig(ch, j::kLoopback, 1), 0);
  std::vector<Received> got;
  // With a timeout of 0 an empty buffer gives kErrBufferEmpty; with a nonzero timeout it gives
  // kErrTimeout.
  EXPECT_EQ(Read(ch, 1, 0, &got), j::kErrBufferEmpty);
  EXPECT_EQ(Read(ch, 1, 20, &got), j::kErrTimeout);
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(Write(ch, j::kCan, {0, 0, 0, 1, 9}), 0);
  // A partial read still hands over what arrived, with the timeout status.
  EXPECT_EQ(Read(ch, 2, 20, &got), j::kErrTimeout);  // one of two arrived
  EXPECT_EQ(got.size(), 1u);

  for (int i = 0; i < 250; ++i)
    ASSERT_EQ(Write(ch, j::kCan, {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}), 0);
  ASSERT_EQ(Read(ch, 250, 0, &got), 0);
  // Each 12-byte frame takes 32 bytes, so (6000 − 4) / 32 = 187 records fit.
  EXPECT_EQ(got.size(), (6000u - 4) / 32);  // as many as fit in a 6000-byte reply
  ASSERT_EQ(Read(ch, 250, 0, &got), 0);
  // The remaining 250 − 187 = 63 frames come with the next read.
  EXPECT_EQ(got.size(), 250 - (6000u - 4) / 32);
}

TEST(ObdAnswerTest, TesterPresentAnswersUnlessSuppressed) {
  struct Case {
    Bytes request;
    std::optional<Bytes> answer;
  };
  const Case cases[] = {
      {{0x3E, 0x00}, Bytes{0x7E, 0x00}},
      {{0x3E}, Bytes{0x7E, 0x00}},
      {{0x3E, 0x80}, std::nullopt},  // suppress positive response: no reply at all
      {{0x3E, 0x81}, std::nullopt},
  };
  for (const Case& c : cases) {
    // On failure the last request byte is printed; both subfunctions with the top bit set get no
    // answer.
    EXPECT_EQ(ObdAnswer(VehicleState{}, c.request), c.answer) << int{c.request.back()};
  }
}

TEST_F(AdapterTest, EngineEcuStaysSilentOnSuppressedTesterPresent) {
  uint16_t ch = Open(j::kCan);
  ASSERT_EQ(StartFilter(ch, j::kPassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}), 0);
  // A single frame of length 2 carrying 0x3E 0x80; the pass filter on 0x7E8 would show any answer.
  ASSERT_EQ(Write(ch, j::kCan, {0, 0, 0x07, 0xE0, 0x02, 0x3E, 0x80, 0, 0, 0, 0, 0}), 0);
  std::vector<Received> got;
  EXPECT_EQ(Read(ch, 1, 0, &got), j::kErrBufferEmpty);
  ASSERT_EQ(Write(ch, j::kCan, {0, 0, 0x07, 0xE0, 0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}), 0);
  ASSERT_EQ(Read(ch, 1, 0, &got), 0);
  ASSERT_EQ(got.size(), 1u);
  // Bytes 4 to 6 of the answer frame: length 2, then 0x7E 0x00.
  EXPECT_EQ(Bytes(got[0].data.begin() + 4, got[0].data.begin() + 7), (Bytes{0x02, 0x7E, 0x00}));
}

TEST_F(AdapterTest, PeriodicMessagesRepeatUntilStopped) {
  uint16_t ch = Open(j::kCan);
  ASSERT_EQ(SetConfig(ch, j::kLoopback, 1), 0);
  // 'E' payload: channel, a zero 16-bit field, transmit flags, interval, data length, then the
  // data.
  Bytes p = {static_cast<uint8_t>(ch), 0, 0, 0};
  AppendU32(&p, 0);   // tx flags
  AppendU32(&p, 10);  // interval
  AppendU16(&p, 6);
  Bytes data = {0, 0, 0x07, 0xDF, 0x3E, 0x00};
  p.insert(p.end(), data.begin(), data.end());
  Reply r = session_.Handle('E', p);
  ASSERT_EQ(r.status, 0);
  // The two reply bytes are the periodic message ID that 'F' takes to stop it.
  ASSERT_EQ(r.data.size(), 2u);
  std::vector<Received> got;
  // Loopback makes each periodic transmission readable, so three reads prove it repeats.
  ASSERT_EQ(Read(ch, 3, 5000, &got), 0);
  for (const Received& m : got) EXPECT_EQ(m.data, data);
  Bytes stop = {static_cast<uint8_t>(ch), 0, r.data[0], r.data[1]};
  EXPECT_EQ(session_.Handle('F', stop).status, 0);
  EXPECT_EQ(session_.Handle('F', stop).status, j::kErrInvalidMsgId);
  // Byte 8 is the low byte of the interval (after channel, zero field and flags), turning 10 into
  // 4.
  p[8] = 4;  // interval below 5 ms
  EXPECT_EQ(session_.Handle('E', p).status, j::kErrInvalidTimeInterval);
}

TEST_F(AdapterTest, KLineWakesByFastAndFiveBaudInitialisation) {
  uint16_t kwp = Open(j::kIso14230, 10400);
  // A 1-byte zero mask and zero pattern let every message through.
  ASSERT_EQ(StartFilter(kwp, j::kPassFilter, {0}, {0}), 0);
  ASSERT_EQ(Write(kwp, j::kIso14230, {0xC2, 0x33, 0xF1, 0x01, 0x0D}), 0);
  std::vector<Received> got;
  // Before initialisation the ECU on the K-line does not answer.
  EXPECT_EQ(Read(kwp, 1, 0, &got), j::kErrBufferEmpty);  // asleep

  Bytes start;
  AppendU32(&start, 1);
  AppendU32(&start, 0);
  AppendU32(&start, 0);
  AppendU16(&start, 4);
  AppendU16(&start, 0);
  Bytes sc = {0xC1, 0x33, 0xF1, 0x81};
  start.insert(start.end(), sc.begin(), sc.end());
  Reply r = session_.Handle('J', [&] {
    Bytes p = {static_cast<uint8_t>(kwp), 0, 5, 0};
    p.insert(p.end(), start.begin(), start.end());
    return p;
  }());
  ASSERT_EQ(r.status, 0);
  // The answer's 6 bytes follow a 22-byte prefix, which holds the 32-bit value 1 at offset 2.
  ASSERT_EQ(r.data.size(), 22u + 6);
  EXPECT_EQ(link::GetU32(r.data.data() + 2), 1u);
  EXPECT_EQ(Bytes(r.data.begin() + 22, r.data.end()), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));

  ASSERT_EQ(Write(kwp, j::kIso14230, {0xC2, 0x33, 0xF1, 0x01, 0x0D}), 0);
  ASSERT_EQ(Read(kwp, 1, 0, &got), 0);
  // After fast init the same request is answered.
  EXPECT_EQ(got[0].data, (Bytes{0x83, 0xF1, 0x10, 0x41, 0x0D, 0x00}));

  // Closing the ISO 14230 channel frees the K-line, which the connect test shows ISO 9141 shares.
  ASSERT_EQ(session_.Handle('B', Bytes{static_cast<uint8_t>(kwp), 0}).status, 0);
  uint16_t iso = Open(j::kIso9141, 10400);
  Bytes five;
  AppendU32(&five, 1);
  five.push_back(0x33);
  // Five-baud init arguments: a count of 1 and the address byte 0x33. The two bytes from reply
  // offset 8 are 0x08 0x08.
  r = Ioctl(iso, j::kFiveBaudInit, five);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.end()), (Bytes{0x08, 0x08}));
  five.back() = 0x34;
  // No ECU answers address 0x34, so the init times out.
  EXPECT_EQ(Ioctl(iso, j::kFiveBaudInit, five).status, j::kErrTimeout);
}

TEST_F(AdapterTest, ConfigurationDefaultsAndLimits) {
  uint16_t ch = Open(j::kIso15765);
  Bytes args;
  // A count of 2, then two (parameter, placeholder) pairs whose 0xDEAD values the reply replaces.
  AppendU32(&args, 2);
  for (uint32_t param : {j::kDataRate, j::kIso15765Bs}) {
    AppendU32(&args, param);
    AppendU32(&args, 0xDEAD);
  }
  Reply r = Ioctl(ch, j::kGetConfig, args);
  ASSERT_EQ(r.status, 0);
  // After the leading 2 bytes come the 32-bit count at offset 2 and two 8-byte pairs, with values
  // at offsets 10 and 18.
  ASSERT_EQ(r.data.size(), 2u + 4 + 16);
  EXPECT_EQ(link::GetU32(r.data.data() + 2), 2u);
  // The data rate defaults to the connect baud, and the block size to 0.
  EXPECT_EQ(link::GetU32(r.data.data() + 10), 500000u);
  EXPECT_EQ(link::GetU32(r.data.data() + 18), 0u);
  EXPECT_EQ(SetConfig(ch, j::kP1Max, 5), j::kErrNotSupported);  // a K-line parameter
  EXPECT_EQ(SetConfig(ch, j::kLoopback, 2), j::kErrInvalidIoctlValue);
  EXPECT_EQ(SetConfig(7, j::kLoopback, 1), j::kErrInvalidChannelId);
  // No ioctl is registered under ID 6.
  EXPECT_EQ(Ioctl(ch, 6).status, j::kErrInvalidIoctlId);
  for (uint16_t clear :
       {j::kClearTxBuffer, j::kClearRxBuffer, j::kClearPeriodicMsgs, j::kClearMsgFilters}) {
    EXPECT_EQ(Ioctl(ch, clear).status, 0);
    EXPECT_EQ(Ioctl(9, clear).status, j::kErrInvalidChannelId);
  }
}

TEST_F(AdapterTest, ProgrammingVoltage) {
  struct Case {
    Bytes payload;
    uint16_t status;
  } cases[] = {
      {{15, 0, 0xE0, 0x2E, 0, 0}, 0},  // 12000 mV on pin 15, 32-bit voltage field
      {{12, 0, 0x88, 0x13}, 0},        // 5000 mV, 16-bit field
      {{15, 0, 0xFE, 0xFF}, 0},        // short to ground
      {{12, 0, 0xFE, 0xFF}, j::kErrPinInvalid},
      {{3, 0, 0x88, 0x13}, j::kErrPinInvalid},
      {{12, 0, 0x10, 0x27 + 0x30}, j::kErrPinInvalid},  // above 20 V
      {{12}, j::kErrInvalidLength},
  };
  // 'S' payload: a 16-bit pin, then a 16-bit or 32-bit voltage; 0xFFFE (short to ground) is
  // accepted only on pin 15. The above-20 V row encodes 0x5710 = 22288 mV, and a 1-byte payload is
  // too short.
  for (const Case& c : cases) EXPECT_EQ(session_.Handle('S', c.payload).status, c.status);
}

}  // namespace
}  // namespace zk::sim
