// TTcpCom against the simulated adapter (session, request bytes, lock) and against a scripted
// peer (reply decoding). Every test uses an address of its own in 127.0.5.x / 127.0.6.x.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "devicelink/tcp_com.h"
#include "logging/lvlog.h"
#include "sim/sim.h"
#include "tests/devicelink/expect_status.h"
#include "tests/devicelink/scripted_peer.h"
#include "tests/devicelink/stalling_stream.h"
#include "tests/hex.h"

namespace zk::link {
namespace {

using testing::Bytes;
using testing::Expect;
using testing::ExpectStatus;
using testing::Hex;
using testing::kOk;
using testing::ReplyFrame;
using testing::ScriptedPeer;

// Joins the parts in the order given, so expected payloads can be written as a request header
// followed by one piece per message. An empty list gives an empty vector.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each test gets its own simulator and its own client. Members are destroyed in reverse order, so
// `com_` goes before the simulator it may still be connected to.
class TcpComSimTest : public ::testing::Test {
 protected:
  // Starts a simulated adapter on `ip`:`port` and points the client at it.
  void StartSim(const std::string& ip, uint16_t port = sim::kDefaultPort) {
    sim::Options o;
    o.address = ip;
    o.port = port;
    sim_ = std::make_unique<sim::Simulator>(o);
    // A fatal assertion here returns only from this helper, so a test that calls it still carries
    // on after a failed start.
    ASSERT_TRUE(sim_->Start().ok());
    // With the default port the host is the bare address. Otherwise it carries the port the
    // simulator actually bound, so a requested port of 0 ends up named in the host as the free
    // port chosen.
    com_.HostSet(port == sim::kDefaultPort ? ip : ip + ":" + std::to_string(sim_->port()));
  }
  void StartAndOpen(const std::string& ip) {
    StartSim(ip);
    // Passes an empty context, which is never cancelled, so the opening always dials.
    ExpectStatus(com_.OpenCom({}), kOk, "OpenCom");
  }
  // Drops the opening's handshake so the remaining list holds only what the test itself caused. A
  // list that is empty, or that does not start with 'T', comes back unchanged.
  std::vector<sim::Request> RequestsAfterHandshake() {
    std::vector<sim::Request> r = sim_->Requests();
    // Only the front entry is checked, so a later 'T' request stays in the list.
    if (!r.empty() && r.front().letter == cmd::kHandshake) r.erase(r.begin());
    return r;
  }

  std::unique_ptr<sim::Simulator> sim_;
  TTcpCom com_;
};

// --- Session -------------------------------------------------------------------------------------

TEST_F(TcpComSimTest, OpensWithTheDefaultPortOrTheGivenOne) {
  struct Case {
    const char* ip;
    uint16_t port;  // 0: a free port, named in the host
  } cases[] = {{"127.0.5.1", sim::kDefaultPort}, {"127.0.5.2", 0}};
  // The same fixture simulator is replaced on each pass, and each case opens a client of its own
  // rather than `com_`.
  for (const Case& c : cases) {
    StartSim(c.ip, c.port);
    TTcpCom com;
    std::string host = c.port ? c.ip : std::string(c.ip) + ":" + std::to_string(sim_->port());
    com.HostSet(host);
    ExpectStatus(com.OpenCom({}), kOk, host);
    EXPECT_EQ(com.URL(), host);
    // Opening sends exactly one request: the handshake, with counter 0 and no payload.
    std::vector<sim::Request> r = sim_->Requests();
    ASSERT_EQ(r.size(), 1u) << host;
    EXPECT_EQ(r[0].letter, 'T');
    EXPECT_EQ(r[0].counter, 0);
    EXPECT_TRUE(r[0].payload.empty());
    // 0xFFFE in both time fields is the value the metrics hold before any timed operation. The
    // metric test further down reads it back as "untouched".
    const TJ2534comMetrics& m = com.Metrics();
    EXPECT_EQ(m.WriteWndTime, 0xFFFE);
    EXPECT_EQ(m.WriteMaxTime, 0xFFFE);
    EXPECT_EQ(m.TxCnt, 0);
    EXPECT_EQ(m.RxCnt, 0);
    ExpectStatus(com.CloseCom(), kOk, host);
  }
}

TEST_F(TcpComSimTest, SecondOpeningIsRefusedAndLeavesTheConnection) {
  StartAndOpen("127.0.5.3");
  // Error 14 is returned without touching the open connection, which the ReadVersion below still
  // uses.
  ExpectStatus(com_.OpenCom({}), {14, "[14] J2534: Device in use"}, "OpenCom");
  std::unique_ptr<net::TcpStream> other;
  ASSERT_TRUE(net::TcpStream::Connect("127.0.5.3", sim::kDefaultPort, 1000, &other).ok());
  // SetCon refuses a second stream in the same way; `other` was moved in and is not used
  // afterwards.
  ExpectStatus(com_.SetCon(std::move(other)), {14, "[14] J2534: Device in use"}, "SetCon");
  uint32_t sw = 0, hw = 0, sn = 0;
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk);
  // These are the simulator's version values. The reply-decoding test below derives the same
  // numbers from raw reply bytes.
  EXPECT_EQ(sw, 0x00010203u);
  EXPECT_EQ(hw, 0xFF04u);
  EXPECT_EQ(sn, 100001u);
  std::vector<sim::Request> r = sim_->Requests();
  ASSERT_EQ(r.size(), 2u);
  // Counter 2 is the second request on the connection: the handshake used 0, and this client steps
  // its counter by 2 (see the counter check in ThreadsShareOneClient).
  EXPECT_EQ(r[1].connection, 1);  // on the first connection
  EXPECT_EQ(r[1].counter, 2);
}

// The handshake's reply is dropped, so OpenCom reports a time-out in parser state 0 (nothing of
// the reply arrived). The connection is still kept.
TEST_F(TcpComSimTest, HandshakeTimeOutKeepsTheConnectionUntilCloseCom) {
  StartSim("127.0.5.4");
  sim_->InjectFault({.letter = 'T', .drop = true});
  ExpectStatus(com_.OpenCom({}), {8, "sendCommand: TimeOut - 0"});
  // Still open: a second opening is refused, commands go through.
  ExpectStatus(com_.OpenCom({}), {14, "[14] J2534: Device in use"});
  uint16_t tp = 0;
  uint32_t mem = 0, mv = 0;
  ExpectStatus(com_.GetStatus(&tp, &mem, &mv), kOk);
  EXPECT_EQ(mv, 12600u);
  ExpectStatus(com_.CloseCom(), kOk);
  // Only one connection was ever accepted, so the GetStatus above went over the connection dialled
  // by the failed opening.
  EXPECT_EQ(sim_->ConnectionsAccepted(), 1);
}

// The close notice 'U' gets no reply, yet CloseCom still reports success and releases the
// connection. The second CloseCom therefore finds no socket.
TEST_F(TcpComSimTest, CloseComSucceedsWhenTheNoticeTimesOutAndReopens) {
  StartAndOpen("127.0.5.5");
  sim_->InjectFault({.letter = 'U', .drop = true});
  ExpectStatus(com_.CloseCom(), kOk);
  ExpectStatus(com_.CloseCom(), {8, "CloseCom: Socket"});
  ExpectStatus(com_.OpenCom({}), kOk);
  std::vector<sim::Request> r = sim_->Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].letter, 'U');
  EXPECT_EQ(r[2].letter, 'T');
  EXPECT_EQ(r[2].connection, 2);
  // Connection 2 is a fresh dial, and its handshake goes out with counter 0.
  EXPECT_EQ(r[2].counter, 0);  // a new connection starts the counter again
}

// Nothing listens on this address, so dialling fails. No connection is recorded, and the following
// CloseCom fails for lack of a socket.
TEST_F(TcpComSimTest, DialFailsWhenNothingListens) {
  com_.HostSet("127.0.5.6");
  ExpectStatus(com_.OpenCom({}), {8, "OpenCom: Dial"});
  ExpectStatus(com_.CloseCom(), {8, "CloseCom: Socket"});
}

// The stop is requested before the call, so OpenCom fails with the dial error without ever
// reaching the simulator.
TEST_F(TcpComSimTest, CancelledContextDoesNotDial) {
  StartSim("127.0.5.7");
  std::stop_source stop;
  stop.request_stop();
  ExpectStatus(com_.OpenCom(stop.get_token()), {8, "OpenCom: Dial"});
  EXPECT_EQ(sim_->ConnectionsAccepted(), 0);
}

// After a time-out the reply to the abandoned request arrives late; it must not be taken for
// the reply of the next command.
TEST_F(TcpComSimTest, LateReplyIsNotTakenForTheNextCommand) {
  StartAndOpen("127.0.5.8");
  // The 'L' reply is held back until the next request arrives, then sent ahead of that request's
  // own reply.
  sim_->InjectFault({.letter = 'L', .until_next = true});
  uint16_t tp = 7;
  uint32_t mem = 7, mv = 7;
  // All outputs start at 7 so the test can see that a timed-out GetStatus resets them.
  ExpectStatus(com_.GetStatus(&tp, &mem, &mv), {8, "sendCommand: TimeOut - 0"});
  // A timed-out exchange leaves the timing window at 0.
  EXPECT_EQ(com_.Metrics().WriteWndTime, 0);
  EXPECT_EQ(mv, 0u);
  uint32_t sw = 0, hw = 0, sn = 0;
  // The late 'L' frame reaches the client first. ReadVersion still decodes its own reply, which
  // the serial number and hardware word confirm.
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk);
  EXPECT_EQ(hw, 0xFF04u);
  EXPECT_EQ(sn, 100001u);
}

// Part of a request went out, then the send stalled: the connection is closed, the client reports
// 8 until it is opened again, and the adapter never sees the next request's bytes.
TEST_F(TcpComSimTest, PartialSendClosesTheConnection) {
  StartSim("127.0.5.30");
  std::unique_ptr<net::TcpStream> raw;
  ASSERT_TRUE(net::TcpStream::Connect("127.0.5.30", sim::kDefaultPort, 1000, &raw).ok());
  auto stalling = std::make_unique<testing::StallingStream>(std::move(raw));
  // The raw pointer is kept because ownership of the stream passes to the client in SetCon, and
  // the test still has to steer its stalls.
  testing::StallingStream* stream = stalling.get();
  ExpectStatus(com_.SetCon(std::move(stalling)), kOk);
  // Four bytes reach the simulator, which is less than a whole frame, and then the send reports
  // Winsock error 10060.
  stream->StallAfter(4);
  uint16_t tp = 0;
  uint32_t mem = 0, mv = 0;
  TErrorJ2534 st = com_.GetStatus(&tp, &mem, &mv);
  // A failed send is reported as code 7, with the network layer's text for the error number rather
  // than a fixed string.
  EXPECT_EQ(st.C, 7u) << st.D;
  EXPECT_EQ(st.D, net::ErrorText(10060));
  stream->StallAfter(SIZE_MAX);
  uint32_t sw = 0, hw = 0, sn = 0;
  // The connection was given up after the partial send, so even with whole sends allowed again
  // nothing is written.
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), {8, "sendCommand: No socket"});
  // Giving up closes the socket but keeps the client "in use" until CloseCom runs.
  ExpectStatus(com_.OpenCom({}), {14, "[14] J2534: Device in use"});
  ExpectStatus(com_.CloseCom(), kOk);
  // The wait lets the simulator process whatever reached it. Only the handshake counts; the four
  // stray bytes never form a request.
  ASSERT_TRUE(sim_->WaitForRequests(1, 5000));
  EXPECT_EQ(sim_->Requests().size(), 1u);  // the handshake; the partial frame never completed
  ExpectStatus(com_.OpenCom({}), kOk);
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk);
  EXPECT_EQ(sn, 100001u);
}

// The adapter holds a request for longer than seven time-outs, then answers everything in order.
// After three commands in a row without their reply (the counter tells four apart) the client
// gives the connection up, so no late reply is ever taken for a later command.
TEST_F(TcpComSimTest, StalledAdapterClosesTheConnectionAfterThreeTimeOuts) {
  StartAndOpen("127.0.5.31");
  // The hold is longer than eight reply time-outs, so none of the replies can arrive while the
  // three ReadVersion calls wait.
  sim_->InjectFault({.delay_ms = 8 * kReplyTimeoutMs});
  uint32_t sw = 0, hw = 0, sn = 0;
  // With a counter stepping by 2 modulo 8 the requests use 2, 4 and 6. After these three
  // unanswered requests the client stops sending on this connection.
  for (int i = 0; i < 3; ++i) {
    ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), {8, "sendCommand: TimeOut - 0"});
  }
  // The fourth call sends nothing, and `sn` is still zero, as each timed-out call left it.
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), {8, "sendCommand: No socket"});
  EXPECT_EQ(sn, 0u);
  ExpectStatus(com_.CloseCom(), kOk);
  // Reopening dials a new connection, so the held replies of the old one can no longer be mistaken
  // for new ones.
  ExpectStatus(com_.OpenCom({}), kOk);
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk);
  EXPECT_EQ(sn, 100001u);
}

// The time-out text names the state the reply parser reached; the adapter's close is reported as
// a time-out in state 0 and closes the connection.
TEST_F(TcpComSimTest, TimeOutTextsAndPeerClose) {
  // A ReadVersion waits 1500 ms for its reply (see TcpComWaitTest), which is less than the 2 s
  // gap, so only the first piece arrives in time. Two bytes leave the parser in state 2; six bytes
  // (55, letter, length word, status) leave it in state 4.
  StartAndOpen("127.0.5.32");
  struct Case {
    sim::ReplyFault fault;
    Expect want;
  };
  // ReadVersion's reply: 55 49 <length word> <status> <10 bytes of data> 00, in pieces 2 s apart.
  const Case cases[] = {
      {{.letter = 'I', .split = 2, .split_gap_ms = 2000}, {8, "sendCommand: TimeOut - 2"}},
      {{.letter = 'I', .split = 6, .split_gap_ms = 2000}, {8, "sendCommand: TimeOut - 4"}},
  };
  uint32_t sw = 0, hw = 0, sn = 0;
  for (const Case& c : cases) {
    sim_->InjectFault(c.fault);
    ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), c.want, c.want.text);
    // The adapter is still busy with the pieces: a new connection for the next case.
    sim_->InjectFault({.letter = 'U', .drop = true});
    ExpectStatus(com_.CloseCom(), kOk);
    ExpectStatus(com_.OpenCom({}), kOk);
  }
  // The simulator closes the connection instead of replying. This is reported as a time-out in
  // state 0, after which the client has no socket left.
  sim_->InjectFault({.close = true});
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), {8, "sendCommand: TimeOut - 0"});
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), {8, "sendCommand: No socket"});
  ExpectStatus(com_.CloseCom(), kOk);
}

// A connection to an adapter that answers every request at once with status 0 and no data, and
// records the deadline of every receive.
class RecordingStream final : public net::TcpStream {
 public:
  // Filled by every Recv call and cleared by the test between cases.
  std::vector<net::Deadline> deadlines;

  // Builds the reply at send time, so it is ready before the client's first receive and no clock
  // is involved.
  net::NetStatus SendAll(std::span<const uint8_t> data, net::Deadline) override {
    // The request's counter sits in the length word above kCounterShift. The reply carries that
    // counter plus one, as ScriptedPeer::Answer does. The uint8_t cast keeps the sum in a byte.
    auto counter = static_cast<uint8_t>((GetU16(&data[2]) >> kCounterShift) + 1);
    Bytes reply = ReplyFrame(data[1], counter, 0, {});
    pending_.insert(pending_.end(), reply.begin(), reply.end());
    return net::NetStatus::Ok();
  }
  net::RecvResult Recv(std::span<uint8_t> buf, net::Deadline deadline) override {
    // The deadline is recorded before the empty check, so even a receive that gets nothing shows
    // how long the client meant to wait.
    deadlines.push_back(deadline);
    // An empty buffer is reported as an expired deadline rather than a close, so the client treats
    // it like a time-out.
    if (pending_.empty()) return {net::RecvState::kDeadline, 0, 0};
    size_t n = std::min(buf.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buf.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return {net::RecvState::kData, n, 0};
  }
  // Nothing is ever pending ahead of a request, so there is nothing to drop.
  size_t DiscardPending() override { return 0; }
  void Close() override {}
  std::string PeerName() const override { return "recording"; }

 private:
  Bytes pending_;
};

// How long each command waits for its reply: the deadline of its receive, against the time of
// the call. Checked without waiting: the adapter answers at once.
TEST(TcpComWaitTest, EachCommandWaitsItsTimeOut) {
  // SetCon does the handshake on the given stream, so its first receive deadline is the
  // handshake's wait.
  TTcpCom com;
  auto owned = std::make_unique<RecordingStream>();
  RecordingStream* stream = owned.get();
  auto before = net::Clock::now();
  ExpectStatus(com.SetCon(std::move(owned)), kOk);
  auto after = net::Clock::now();
  ASSERT_FALSE(stream->deadlines.empty());
  // The deadline must lie between call start + 1500 ms and call end + 1500 ms. That proves a 1500
  // ms handshake wait measured from some moment inside the call.
  EXPECT_LE(before + std::chrono::milliseconds(1500), stream->deadlines.front());  // handshake
  EXPECT_LE(stream->deadlines.front(), after + std::chrono::milliseconds(1500));

  // A protocol-6 message with five data bytes, shared by the write, fast-init and security-access
  // cases.
  TTxMsg msg{{6}, {0}, 0, {0, 0, 7, 0xE0, 1}};
  TRxMsg response;
  std::vector<TRxMsg> got;
  uint8_t k1 = 0, k2 = 0;
  uint32_t sent = 0, sw = 0, hw = 0, sn = 0;
  struct Case {
    const char* what;
    std::function<void()> call;
    uint32_t wait_ms;
  };
  // The expected waits are 1500 ms plus the call's own time-out where it takes one. ReadMsgs with
  // 250 waits 1750, WriteMsgs with 300 waits 1800, and SecAcc with 400 waits 1900. FiveBaudInit
  // and FastInit use fixed waits of 11500 and 2500.
  const Case cases[] = {
      {"ReadVersion", [&] { (void)com.ReadVersion(&sw, &hw, &sn); }, 1500},
      {"ReadMsgs, 250", [&] { (void)com.ReadMsgs(1, 1, 250, &got); }, 1750},
      {"WriteMsgs, 300", [&] { (void)com.WriteMsgs(1, {msg}, 300, &sent); }, 1800},
      {"FiveBaudInit", [&] { (void)com.FiveBaudInit(1, 0x33, &k1, &k2); }, 11500},
      {"FastInit", [&] { (void)com.FastInit(1, msg, &response); }, 2500},
      {"SecAcc, 400", [&] { (void)com.SecAcc(1, msg, 1, {1}, 0, 0, 400); }, 1900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that `front()` is this command's first receive and not one left over from the
    // previous case.
    stream->deadlines.clear();
    before = net::Clock::now();
    c.call();
    after = net::Clock::now();
    ASSERT_FALSE(stream->deadlines.empty());
    // Moves the deadline back by the expected wait. The result must fall inside the call, which
    // holds only when the wait was exactly `wait_ms`.
    net::Deadline start = stream->deadlines.front() - std::chrono::milliseconds(c.wait_ms);
    EXPECT_LE(before, start);
    EXPECT_LE(start, after);
  }
}

TEST_F(TcpComSimTest, EachOperationClosesTheTimingWindow) {
  StartAndOpen("127.0.5.9");
  uint32_t sw, hw, sn;
  // With 20 ms and then 40 ms of delay, the window must grow to at least the delay each time,
  // showing that every call measures its own window and does not keep the first one.
  for (uint32_t delay : {20u, 40u}) {
    sim_->InjectFault({.letter = 'I', .delay_ms = delay});
    ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk);
    TJ2534comMetrics m = com_.MetricsSnapshot();
    // A value below 0xFFF0 rules out the untouched 0xFFFE, so a real measurement took place.
    EXPECT_GE(m.WriteWndTime, delay);
    EXPECT_LT(m.WriteWndTime, 0xFFF0);
    EXPECT_EQ(m.WriteMaxTime, 0xFFFE);
  }
}

// --- Request bytes -------------------------------------------------------------------------------

TEST_F(TcpComSimTest, RequestPayloads) {
  // Each case records one request and compares its letter and payload bytes in hex. Multi-byte
  // fields are little-endian throughout.
  StartAndOpen("127.0.5.10");
  uint32_t u;
  uint16_t u16;
  uint8_t k1, k2;
  TChnlID ch;
  TRxMsg rx;
  std::vector<TRxMsg> rxs;
  // Baud 500000 is 0x0007A120, which is why the Connect, GetConfig and SetConfig payloads carry 20
  // A1 07 00.
  TIoctlSConfigList config{{{1, 500000}, {3, 0}}};
  TTxMsg m8{{6}, {0x40}, 0, {0, 0, 7, 0xE0, 2, 0x10, 3, 0}};
  TTxMsg m3{{5}, {0}, 9, {0xA1, 0xA2, 0xA3}};
  TTxMsg m4{{5}, {0x100}, 0, {1, 2, 3, 4}};
  TTxMsg mask{{6}, {0}, 0, {0xFF, 0xFF, 0xFF, 0xFF}};
  TTxMsg patt{{6}, {0x40}, 0, {0, 0, 7, 0xE8}};
  TTxMsg flow{{6}, {0x40}, 0, {0, 0, 7, 0xE0}};
  TTxMsg sec{{6}, {0x40}, 0, {0, 0, 7, 0xE0, 0x27, 0x01}};
  TTxMsg fast{{4}, {0}, 0, {0xC1, 0x33, 0xF1, 0x81}};
  Bytes zeros16(16, 0);
  // All 'J' requests start with a 16-bit channel and then a 16-bit code: 1 GetConfig, 2 SetConfig,
  // 3 ReadVBat, 4 FiveBaudInit, 5 FastInit, and 7 to 10 for the four clears. ReadVBat uses channel
  // 0.
  struct Case {
    const char* name;
    std::function<TErrorJ2534()> op;
    uint8_t letter;
    Bytes payload;
  } cases[] = {
      {"Connect",
       [&] { return com_.Connect({6}, {0x100}, 500000, &ch); },
       'A',
       {6, 0, 0, 0, 0, 1, 0, 0, 0x20, 0xA1, 7, 0}},
      {"LvConnect",
       [&] {
         // The LvConnect block is sent as given, with no header of its own.
         return com_.LvConnect({1, 2, 3}, &ch);
       },
       'V',
       {1, 2, 3}},
      {"Disconnect low 16 bits", [&] { return com_.Disconnect(0x10002); }, 'B', {2, 0}},
      {"ReadMsgs",
       [&] { return com_.ReadMsgs(1, 0x10005, 250, &rxs); },
       'C',
       {1, 0, 5, 0, 0xFA, 0, 0, 0}},
      {"WriteMsgs 8 + 3 bytes: 48",
       [&] {
         // The header is a 16-bit channel, a 16-bit count and a 32-bit timeout (8 bytes). Each
         // message then has a 32-bit protocol and flags, a 16-bit size and a 16-bit extra field,
         // and data padded by 4 − size % 4 bytes. So 8 + (12 + 8 + 4) + (12 + 3 + 1) = 48, and an
         // empty message still takes 12 + 4.
         return com_.WriteMsgs(1, {m8, m3}, 100, &u);
       },
       'D',
       Concat({{1, 0, 2, 0, 100, 0, 0, 0},
               {6, 0, 0, 0, 0x40, 0, 0, 0, 8, 0, 0, 0, 0, 0, 7, 0xE0, 2, 0x10, 3, 0, 0, 0, 0, 0},
               {5, 0, 0, 0, 0, 0, 0, 0, 3, 0, 9, 0, 0xA1, 0xA2, 0xA3, 0}})},
      {"WriteMsgs empty data",
       [&] { return com_.WriteMsgs(2, {TTxMsg{}}, 0, &u); },
       'D',
       {2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"StartPeriodicMsg 4 bytes: 18",
       [&] { return com_.StartPeriodicMsg(1, m4, 100, &u); },
       'E',
       {1, 0, 0, 0, 0, 1, 0, 0, 100, 0, 0, 0, 4, 0, 1, 2, 3, 4}},
      {"StopPeriodicMsg", [&] { return com_.StopPeriodicMsg(1, 3); }, 'F', {1, 0, 3, 0}},
      {"StartMsgFilter pass", [&] { return com_.StartMsgFilter(1, 1, mask, patt, &flow, &u); }, 'G',
       Concat({{1, 0, 1, 0, 1, 4, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0},
               {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
               {0, 0, 7, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"StartMsgFilter flow control",
       [&] { return com_.StartMsgFilter(2, 3, mask, patt, &flow, &u); }, 'G',
       Concat({{2, 0, 2, 0, 3, 4, 0, 0, 7, 0xE0, 0, 0, 0x40, 0, 0, 0},
               {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
               {0, 0, 7, 0xE8, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"StopMsgFilter", [&] { return com_.StopMsgFilter(4, 80); }, 'H', {4, 0, 80, 0}},
      {"ClearTxBuffer", [&] { return com_.ClearTxBuffer(1); }, 'J', {1, 0, 7, 0}},
      {"ClearRxBuffer", [&] { return com_.ClearRxBuffer(1); }, 'J', {1, 0, 8, 0}},
      {"ClearPeriodicMsgs", [&] { return com_.ClearPeriodicMsgs(1); }, 'J', {1, 0, 9, 0}},
      {"ClearMsgFilters", [&] { return com_.ClearMsgFilters(1); }, 'J', {1, 0, 10, 0}},
      {"GetConfig",
       [&] { return com_.GetConfig(1, &config); },
       'J',
       {1, 0, 1, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0x20, 0xA1, 7, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"SetConfig", [&] { return com_.SetConfig(1, config); }, 'J', {1, 0, 2, 0, 2,    0,    0, 0,
                                                                     1, 0, 0, 0, 0x20, 0xA1, 7, 0,
                                                                     3, 0, 0, 0, 0,    0,    0, 0}},
      {"FiveBaudInit 0x33",
       [&] { return com_.FiveBaudInit(0x0102, 0x33, &k1, &k2); },
       'J',
       {2, 1, 4, 0, 1, 0, 0, 0, 0x33}},
      {"FastInit",
       [&] { return com_.FastInit(1, fast, &rx); },
       'J',
       {1, 0, 5, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xC1, 0x33, 0xF1, 0x81}},
      {"RequestConnection",
       [&] {
         // The two connection bytes are copied to the end of the payload after a 32-bit count of
         // 2.
         return com_.RequestConnection(1, {0x0A, 0x0B});
       },
       'J',
       {1, 0, 0x0A, 0x80, 2, 0, 0, 0, 0x0A, 0x0B}},
      {"SecAcc 3-byte seed",
       [&] {
         // A timeout of 300 is 0x12C, which is the 2C 01 00 00 in the first row. The message
         // follows the seed area in the write layout: header, size, data and padding.
         return com_.SecAcc(1, sec, 2, {0x11, 0x22, 0x33}, 5, 6, 300);
       },
       'M',
       Concat({{1, 0, 5, 6, 0x2C, 1, 0, 0, 2, 0, 0, 0, 3, 0x11, 0x22, 0x33},
               zeros16,
               {6, 0, 0, 0, 0x40, 0, 0, 0, 6, 0, 0, 0, 0, 0, 7, 0xE0, 0x27, 0x01, 0, 0}})},
      {"SetProgrammingVoltage 12000 mV pin 15",
       [&] { return com_.SetProgrammingVoltage(15, 12000); },
       'S',
       {0x0F, 0, 0xE0, 0x2E, 0, 0}},
      {"EmuAlloc", [&] { return com_.EmuAlloc(1, &u); }, 'X', {1, 0}},
      {"EmuFree", [&] { return com_.EmuFree(1); }, 'Y', {1, 0}},
      {"EmuWrite",
       [&] {
         // The address is written little-endian (78 56 34 12) after the 16-bit id and data length,
         // followed by the data as given.
         return com_.EmuWrite(1, 0x12345678, {0xAA, 0xBB});
       },
       'Z',
       {1, 0, 2, 0, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB}},
      {"ReadVersion", [&] { return com_.ReadVersion(&u, &u, &u); }, 'I', {}},
      {"GetStatus", [&] { return com_.GetStatus(&u16, &u, &u); }, 'L', {}},
      {"ReadVBat", [&] { return com_.ReadVBat(&u); }, 'J', {0, 0, 3, 0}},
      {"SetIP 192.168.1.3", [&] { return com_.SetIP("192.168.1.3"); }, '[', {192, 168, 1, 3}},
      {"SetIP 10.0.0.5", [&] { return com_.SetIP("10.0.0.5"); }, '[', {10, 0, 0, 5}},
      {"StartBoot", [&] { return com_.StartBoot(); }, 'K', {}},
  };
  // The list is cleared per case, so exactly one request must appear. A refusal from the simulator
  // is ignored because only the sent bytes are checked.
  for (const Case& c : cases) {
    sim_->ClearRequests();
    (void)c.op();  // the simulator refuses what it does not implement; the bytes count here
    std::vector<sim::Request> r = sim_->Requests();
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(r[0].letter, c.letter) << c.name;
    EXPECT_EQ(Hex(r[0].payload), Hex(c.payload)) << c.name;
  }
}

TEST_F(TcpComSimTest, LocalRefusalsSendNothing) {
  StartAndOpen("127.0.5.11");
  uint32_t u = 7;
  TChnlID ch = 7;
  // A four-byte message is accepted as mask, pattern and flow message in the cases below. Only the
  // longer variants are refused.
  TTxMsg m4{{6}, {0}, 0, {1, 2, 3, 4}};
  TTxMsg m13{{6}, {0}, 0, Bytes(13, 1)};
  TTxMsg m6{{6}, {0}, 0, Bytes(6, 1)};
  // 8180 data bytes give 8 + 12 + 8180 + 4 = 8204 bytes of payload, over the 8191-byte limit.
  TTxMsg huge{{6}, {0}, 0, Bytes(8180, 1)};
  const Expect invalid_msg{10, "[10] J2534: Invalid Message"};
  // Payload size is checked locally before any byte is sent, as the FrameLink test also shows.
  const Expect too_long{7, "sendCommand: Payload exceeds 8191 bytes"};
  struct Case {
    const char* name;
    std::function<TErrorJ2534()> op;
    Expect want;
  } cases[] = {
      {"pass filter, mask of 13", [&] { return com_.StartMsgFilter(1, 1, m13, m4, nullptr, &u); },
       invalid_msg},
      {"block filter, pattern of 13",
       [&] { return com_.StartMsgFilter(1, 2, m4, m13, nullptr, &u); }, invalid_msg},
      {"flow control without message",
       [&] { return com_.StartMsgFilter(1, 3, m4, m4, nullptr, &u); }, invalid_msg},
      {"flow control message of 6", [&] { return com_.StartMsgFilter(1, 3, m4, m4, &m6, &u); },
       invalid_msg},
      {"filter type 0",
       [&] { return com_.StartMsgFilter(1, 0, m4, m4, nullptr, &u); },
       {29, "[29] J2534: Filter type not supported"}},
      {"stop filter channel 5",
       [&] { return com_.StopMsgFilter(5, 1); },
       {2, "[2] J2534: Invalid ChannelID"}},
      {"stop filter 81",
       [&] { return com_.StopMsgFilter(1, 81); },
       {22, "[22] J2534: Invalid FilterID"}},
      {"seed of 20", [&] { return com_.SecAcc(1, m4, 1, Bytes(20, 1), 0, 0, 0); }, invalid_msg},
      {"SetIP 192.168.1.255",
       [&] { return com_.SetIP("192.168.1.255"); },
       {7, "Invalid IP format"}},
      {"SetIP 0.1.2.3", [&] { return com_.SetIP("0.1.2.3"); }, {7, "Invalid IP format"}},
      {"SetIP 224.0.0.1", [&] { return com_.SetIP("224.0.0.1"); }, {7, "Invalid IP format"}},
      {"SetIP five fields", [&] { return com_.SetIP("10.0.0.5.1"); }, {7, "Invalid IP format"}},
      {"SetConfig empty", [&] { return com_.SetConfig(1, {}); }, kOk},
      {"WriteMsgs over 8191 bytes", [&] { return com_.WriteMsgs(1, {huge}, 0, &u); }, too_long},
      {"LvConnect block of 8192", [&] { return com_.LvConnect(Bytes(8192, 0), &ch); }, too_long},
  };
  // Each refusal returns its code and text without an exchange.
  for (const Case& c : cases) ExpectStatus(c.op(), c.want, c.name);
  // The last write to `u` is the oversized WriteMsgs, which reports the one message offered even
  // though nothing was sent. The peer test's refused case shows the same.
  EXPECT_EQ(u, 1u);  // WriteMsgs reports the one message offered
  // The refused LvConnect resets the channel from 7 to 0.
  EXPECT_EQ(ch, 0u);
  // No case sent anything, the empty SetConfig included.
  EXPECT_TRUE(RequestsAfterHandshake().empty());
  uint32_t mv = 0;
  // A command after all the refusals still gets its reply, so nothing was left half-sent on the
  // connection.
  ExpectStatus(com_.ReadVBat(&mv), kOk);  // the connection is intact
  EXPECT_EQ(mv, 12600u);
}

TEST_F(TcpComSimTest, SetIPAppliesAnOrdinaryAddress) {
  StartAndOpen("127.0.5.12");
  ExpectStatus(com_.SetIP("192.168.0.10"), kOk);
  EXPECT_EQ(sim_->AppliedAddress(), (Bytes{192, 168, 0, 10}));
  // SetIP only asks the adapter to change its own address. The host the client dials stays as set.
  EXPECT_EQ(com_.URL(), "127.0.5.12");  // the client's own address is not changed
}

TEST_F(TcpComSimTest, AdapterStatusPassesThrough) {
  StartAndOpen("127.0.5.13");
  sim_->InjectFault({.letter = 'I', .status = 0x503});
  uint32_t sw = 7, hw = 7, sn = 7;
  // An unknown adapter status is passed on as the code itself (0x503 is 1283), with text looked up
  // for it.
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn),
               {0x503, "[1283] J2534: Invalid length seed of Security Access"});
  // All three outputs start at 7 and come back zero when the adapter reports a failure.
  EXPECT_EQ(sw + hw + sn, 0u);
}

// --- Reply decoding (scripted peer) --------------------------------------------------------------

class TcpComPeerTest : public ::testing::Test {
 protected:
  // The peer chooses a free port, and the host set on the client carries it.
  void Open(const std::string& ip) {
    peer_ = std::make_unique<ScriptedPeer>(ip);
    ASSERT_TRUE(peer_->Start());
    com_.HostSet(peer_->Host());
    ExpectStatus(com_.OpenCom({}), kOk, "OpenCom");
  }
  std::unique_ptr<ScriptedPeer> peer_;
  TTcpCom com_;
};

// A receive record: header, data and padding.
Bytes RxRecord(uint32_t prot, uint32_t status, uint32_t stamp, uint16_t edi, const Bytes& data) {
  // The layout is a 32-bit protocol, status and stamp, then a 16-bit size and 16-bit extra field,
  // then the data. Padding is always 1 to 4 bytes: 4 data bytes get 4 zeros, 1 gets 3.
  Bytes r;
  AppendU32(&r, prot);
  AppendU32(&r, status);
  AppendU32(&r, stamp);
  AppendU16(&r, static_cast<uint16_t>(data.size()));
  AppendU16(&r, edi);
  r.insert(r.end(), data.begin(), data.end());
  r.insert(r.end(), 4 - data.size() % 4, 0);
  return r;
}

// The scripted peer answers every request other than 'T' and 'U' with the next queued reply. Each
// check below therefore sends exactly one such request, or the queue falls out of step with the
// cases.
TEST_F(TcpComPeerTest, ReplyDecoding) {
  Open("127.0.6.1");
  TTxMsg m{{6}, {0}, 0, {1}};
  TIoctlSConfigList two{{{1, 10}, {2, 20}}};
  struct Case {
    const char* name;
    uint16_t status;
    Bytes data;
    std::function<void()> check;
  } cases[] = {
      {"Connect",
       0,
       {2, 0},
       [&] {
         TChnlID ch = 9;
         ExpectStatus(com_.Connect({6}, {0}, 500000, &ch), kOk);
         EXPECT_EQ(ch, 2u);
       }},
      {"Connect short",
       0,
       {2},
       [&] {
         TChnlID ch = 9;
         ExpectStatus(com_.Connect({6}, {0}, 500000, &ch), kOk);
         // A one-byte reply cannot hold the 16-bit channel, so the channel is set to 0 while the
         // status stays success.
         EXPECT_EQ(ch, 0u);
       }},
      {"Connect refused",
       20,
       {},
       [&] {
         TChnlID ch = 9;
         ExpectStatus(com_.Connect({6}, {0}, 500000, &ch), {20, "[20] J2534: Channel in use"});
         // A refusal resets the output channel too.
         EXPECT_EQ(ch, 0u);
       }},
      {"LvConnect",
       0,
       {5, 0, 0xEE},
       [&] {
         TChnlID ch = 9;
         ExpectStatus(com_.LvConnect({1}, &ch), kOk);
         EXPECT_EQ(ch, 5u);
       }},
      {"ReadMsgs status 9 with two", 9,
       Concat({{2, 0},
               RxRecord(6, 0, 12345678, 0, {0, 0, 7, 0xE8, 2, 0x50, 3, 0}),
               RxRecord(5, 2, 7, 1, {0xAA})}),
       [&] {
         std::vector<TRxMsg> got;
         // A status-only fault cannot carry messages; the scripted peer can.
         ExpectStatus(com_.ReadMsgs(1, 5, 0, &got), {9, "[9] J2534: Timeout"});
         // A non-zero status does not stop the messages in the reply from being decoded. Each
         // record's padding is skipped: 8 data bytes plus 4 zeros, then 1 plus 3.
         std::vector<TRxMsg> want{{{6}, {0}, 12345678, 0, {0, 0, 7, 0xE8, 2, 0x50, 3, 0}},
                                  {{5}, {2}, 7, 1, {0xAA}}};
         EXPECT_EQ(got, want);
       }},
      {"ReadMsgs none",
       0,
       {0, 0},
       [&] {
         // The vector starts with three entries and comes back empty, so it is cleared before
         // decoding.
         std::vector<TRxMsg> got(3);
         ExpectStatus(com_.ReadMsgs(1, 5, 0, &got), kOk);
         EXPECT_TRUE(got.empty());
       }},
      {"ReadMsgs data run out", 0, Concat({{2, 0}, RxRecord(6, 0, 1, 0, {1, 2}), {5, 0, 0, 0, 1}}),
       [&] {
         std::vector<TRxMsg> got;
         ExpectStatus(com_.ReadMsgs(1, 5, 0, &got), kOk);
         // The count promises two records, but only five bytes remain for the second. The protocol
         // fits; the status, stamp and data that do not fit come out as zero.
         std::vector<TRxMsg> want{{{6}, {0}, 1, 0, {1, 2}}, {{5}, {0}, 0, 0, {}}};
         EXPECT_EQ(got, want);
       }},
      {"WriteMsgs",
       0,
       {2, 0, 0, 0},
       [&] {
         uint32_t sent = 0;
         ExpectStatus(com_.WriteMsgs(1, {m, m, m}, 0, &sent), kOk);
         // A 32-bit count of 2 in the reply overrides the three messages offered.
         EXPECT_EQ(sent, 2u);
       }},
      {"WriteMsgs short",
       0,
       {2, 0},
       [&] {
         uint32_t sent = 0;
         ExpectStatus(com_.WriteMsgs(1, {m, m, m}, 0, &sent), kOk);
         // A two-byte reply cannot hold the 32-bit count, so `sent` keeps the number offered.
         EXPECT_EQ(sent, 3u);
       }},
      {"WriteMsgs refused",
       10,
       {},
       [&] {
         uint32_t sent = 0;
         ExpectStatus(com_.WriteMsgs(1, {m, m, m}, 0, &sent), {10, "[10] J2534: Invalid Message"});
         EXPECT_EQ(sent, 3u);
       }},
      {"StartPeriodicMsg",
       0,
       {7, 0},
       [&] {
         uint32_t id = 0;
         ExpectStatus(com_.StartPeriodicMsg(1, m, 100, &id), kOk);
         EXPECT_EQ(id, 7u);
       }},
      {"StartPeriodicMsg short",
       0,
       {7},
       [&] {
         uint32_t id = 9;
         ExpectStatus(com_.StartPeriodicMsg(1, m, 100, &id), {7, "Wrong response message ID"});
         // A one-byte reply makes the call fail with code 7 and resets the id from 9 to 0.
         EXPECT_EQ(id, 0u);
       }},
      {"StartMsgFilter",
       0,
       {4, 0},
       [&] {
         uint32_t id = 0;
         ExpectStatus(com_.StartMsgFilter(1, 1, m, m, nullptr, &id), kOk);
         EXPECT_EQ(id, 4u);
       }},
      {"StartMsgFilter short",
       0,
       {4},
       [&] {
         uint32_t id = 9;
         ExpectStatus(com_.StartMsgFilter(1, 1, m, m, nullptr, &id),
                      {7, "Wrong response filtrer ID"});
         EXPECT_EQ(id, 0u);
       }},
      {"GetConfig one pair of two",
       0,
       {0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0x55, 0, 0, 0},
       [&] {
         TIoctlSConfigList list = two;
         ExpectStatus(com_.GetConfig(1, &list), kOk);
         // The reply is a 16-bit word, a 32-bit count of 1, and the pair 5 / 0x55. Only the first
         // item is replaced; the second keeps 2 / 20.
         EXPECT_EQ(list.Items, (std::vector<TIoctlSConfig>{{5, 0x55}, {2, 20}}));
       }},
      {"GetConfig three pairs for two",
       0,
       {0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0},
       [&] {
         TIoctlSConfigList list = two;
         ExpectStatus(com_.GetConfig(1, &list), {7, "configList index out of range"});
         // A count larger than the list fails with code 7, and the list comes back exactly as it
         // was.
         EXPECT_EQ(list.Items, two.Items);
       }},
      {"GetConfig short",
       0,
       {0},
       [&] {
         TIoctlSConfigList list = two;
         ExpectStatus(com_.GetConfig(1, &list), kOk);
         // A reply too short for the count leaves the list as it was and still reports success.
         EXPECT_EQ(list.Items, two.Items);
       }},
      {"FiveBaudInit",
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 0x8F, 0x08},
       [&] {
         uint8_t k1 = 0, k2 = 0;
         ExpectStatus(com_.FiveBaudInit(1, 0x33, &k1, &k2), kOk);
         // The two key bytes are the last two of the ten-byte reply, at offsets 8 and 9.
         EXPECT_EQ(k1, 0x8F);
         EXPECT_EQ(k2, 0x08);
       }},
      {"FiveBaudInit nine bytes",
       0,
       {1, 2, 3, 4, 5, 6, 7, 8, 0x8F},
       [&] {
         uint8_t k1 = 9, k2 = 9;
         ExpectStatus(com_.FiveBaudInit(1, 0x33, &k1, &k2), kOk);
         // With only nine bytes the second key byte is missing, so both keys are set to 0 while
         // the status stays success.
         EXPECT_EQ(k1 + k2, 0);
       }},
      {"FastInit", 0,
       Concat(
           {{0, 0, 1, 0, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0, 0, 2, 0, 0, 0, 0x83, 0xF1}}),
       [&] {
         TRxMsg rx;
         ExpectStatus(com_.FastInit(1, m, &rx), kOk);
         // After a 16-bit word and a 32-bit count of 1 comes one receive record: protocol 4, stamp
         // 0x3E8 = 1000 and size 2. It has no trailing padding.
         EXPECT_EQ(rx, (TRxMsg{{4}, {0}, 1000, 0, {0x83, 0xF1}}));
       }},
      {"FastInit short",
       0,
       {0, 0, 1, 0, 0, 0, 4, 0},
       [&] {
         TRxMsg rx;
         ExpectStatus(com_.FastInit(1, m, &rx), kOk);
         // The count says one message, but no record follows, so the output is an empty message.
         EXPECT_EQ(rx, TRxMsg{});
       }},
      {"EmuAlloc",
       0,
       {0, 0, 0, 0x10, 0, 0},
       [&] {
         uint32_t size = 0;
         ExpectStatus(com_.EmuAlloc(1, &size), kOk);
         // The size is the 32-bit value after the leading 16-bit word: 00 10 00 00 is 0x1000.
         EXPECT_EQ(size, 0x1000u);
       }},
      {"ReadVersion",
       0,
       {0x04, 0xFF, 3, 2, 1, 0, 0xA1, 0x86, 1, 0},
       [&] {
         uint32_t sw, hw, sn;
         ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk);
         EXPECT_EQ(hw, 0xFF04u);
         // The reply is hardware 04 FF = 0xFF04, software 03 02 01 00 = 0x00010203, and serial A1
         // 86 01 00 = 0x000186A1 = 100001.
         EXPECT_EQ(sw, 0x00010203u);
         EXPECT_EQ(sn, 100001u);
       }},
      {"GetStatus",
       0,
       {1, 0, 0, 0x80, 0, 0, 0x38, 0x31, 0, 0},
       [&] {
         uint16_t tp;
         uint32_t mem, mv;
         ExpectStatus(com_.GetStatus(&tp, &mem, &mv), kOk);
         EXPECT_EQ(tp, 1);
         EXPECT_EQ(mem, 0x8000u);
         // The reply is a 16-bit 1, then 0x00008000, then 38 31 00 00 = 0x3138 = 12600 mV.
         EXPECT_EQ(mv, 12600u);
       }},
      {"ReadVBat",
       0,
       {0, 0, 3, 0, 0, 0, 0x30, 0x2A, 0, 0},
       [&] {
         uint32_t mv = 0;
         ExpectStatus(com_.ReadVBat(&mv), kOk);
         // The voltage is the 32-bit value at offset 6: 30 2A 00 00 = 0x2A30 = 10800.
         EXPECT_EQ(mv, 10800u);
       }},
      {"ReadVBat one byte",
       0,
       {0},
       [&] {
         uint32_t mv = 9;
         ExpectStatus(com_.ReadVBat(&mv), {10, "Error response format"});
         // A reply shorter than the leading word is a format error (code 10), and the voltage is
         // reset from 9 to 0.
         EXPECT_EQ(mv, 0u);
       }},
      {"ReadVBat without voltage",
       0,
       {0, 0, 3, 0, 0, 0},
       [&] {
         uint32_t mv = 9;
         ExpectStatus(com_.ReadVBat(&mv), kOk);
         // Six bytes hold the header but no voltage, which gives success with 0 mV.
         EXPECT_EQ(mv, 0u);
       }},
      {"SetIP echoed",
       0,
       {0, 0, 0, 192, 168, 1, 3},
       [&] { ExpectStatus(com_.SetIP("192.168.1.3"), kOk); }},
      {"SetIP echo differs",
       0,
       {0, 0, 0, 192, 168, 1, 4},
       [&] {
         // The reply's last four bytes must repeat the address sent. One differing octet fails
         // with code 7.
         ExpectStatus(com_.SetIP("192.168.1.3"), {7, "Error set IP"});
       }},
      {"SetIP six bytes",
       0,
       {0, 0, 192, 168, 1, 3},
       [&] {
         // Only a reply of exactly seven bytes is read as an echo. One byte fewer or more fails as
         // an invalid response.
         ExpectStatus(com_.SetIP("192.168.1.3"), {7, "Invalid IP response"});
       }},
      {"SetIP eight bytes",
       0,
       {0, 0, 0, 192, 168, 1, 3, 0},
       [&] {
         ExpectStatus(com_.SetIP("192.168.1.3"), {7, "Invalid IP response"});
       }},
      {"SetIP refused",
       10,
       {},
       [&] {
         ExpectStatus(com_.SetIP("192.168.1.3"), {10, "[10] J2534: Invalid Message"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued before the call, because the peer answers as soon as the request is parsed.
    peer_->Queue(c.status, c.data);
    c.check();
  }
}

TEST_F(TcpComPeerTest, MessageCountersFollowTheCommands) {
  Open("127.0.6.2");
  TTxMsg m{{6}, {0}, 0, {1}};
  peer_->Queue(0, {2, 0, 0, 0});                                 // WriteMsgs: 2 accepted
  peer_->Queue(10, {});                                          // WriteMsgs refused: not counted
  peer_->Queue(9, Concat({{1, 0}, RxRecord(6, 0, 0, 0, {1})}));  // ReadMsgs: 1
  peer_->Queue(0, {});                                           // FiveBaudInit: 1 sent, 1 received
  peer_->Queue(7, {});                                           // FastInit failed: 1 sent
  uint32_t sent;
  std::vector<TRxMsg> got;
  uint8_t k1, k2;
  TRxMsg rx;
  (void)com_.WriteMsgs(1, {m, m, m}, 0, &sent);
  (void)com_.WriteMsgs(1, {m}, 0, &sent);
  (void)com_.ReadMsgs(1, 1, 0, &got);
  (void)com_.FiveBaudInit(1, 0x33, &k1, &k2);
  (void)com_.FastInit(1, m, &rx);
  // TxCnt 4 is the 2 accepted by the first write, plus 1 for FiveBaudInit and 1 for FastInit. The
  // refused write adds nothing.
  EXPECT_EQ(com_.Metrics().TxCnt, 4);
  // RxCnt 2 is the one message of ReadMsgs plus the one counted for FiveBaudInit. The failed
  // FastInit adds nothing.
  EXPECT_EQ(com_.Metrics().RxCnt, 2);
}

TEST_F(TcpComPeerTest, SetConDropsBytesWaitingBeforeTheHandshake) {
  peer_ = std::make_unique<ScriptedPeer>("127.0.6.3");
  ASSERT_TRUE(peer_->Start());
  std::unique_ptr<net::TcpStream> stream;
  ASSERT_TRUE(net::TcpStream::Connect("127.0.6.3", peer_->port(), 1000, &stream).ok());
  peer_->WaitForClient();
  // Would pass for the handshake's reply (counter 1) with status 5.
  peer_->Push(ReplyFrame('T', 1, 5, {}));
  // The pushed frame waits in the receive buffer before SetCon starts. SetCon reports success only
  // because it drops those bytes and reads the peer's own status-0 reply.
  ExpectStatus(com_.SetCon(std::move(stream)), kOk);
}

TEST_F(TcpComPeerTest, ConnectDropsPendingInput) {
  Open("127.0.6.4");
  // Would pass for the reply to the next request (counter 2 + 1) with channel 0x99.
  peer_->Push(ReplyFrame('A', 3, 0, {0x99, 0}));
  peer_->Queue(0, {2, 0});
  TChnlID ch = 0;
  // Connect's request uses counter 2, so the pushed reply with counter 3 would match it. A channel
  // of 2 rather than 0x99 shows the pending bytes were dropped first.
  ExpectStatus(com_.Connect({6}, {0}, 500000, &ch), kOk);
  EXPECT_EQ(ch, 2u);
}

// --- Log records ---------------------------------------------------------------------------------

class LineSink : public logging::ILogWriter {
 public:
  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> hold(mu_);
    // Cuts everything up to the first space. A line with no space is kept whole, since npos + 1
    // wraps to 0.
    lines_.emplace_back(line.substr(line.find(' ') + 1));  // without the time prefix
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(TcpComSimTest, RecordsFollowTheFilter) {
  StartSim("127.0.5.14");
  LineSink sink;
  logging::TLvLogger logger;
  ASSERT_TRUE(logger.NewWriteBuffer(0, &sink).ok());
  com_.LoggerSet(&logger);
  // Set bits hold records back, so GetStatus and CloseCom write nothing here.
  com_.LoggerFilterSet(logbit::kGetStatus | logbit::kClose);
  EXPECT_EQ(com_.LoggerGet(), &logger);
  EXPECT_EQ(com_.LoggerFilterGet(), logbit::kGetStatus | logbit::kClose);
  ExpectStatus(com_.OpenCom({}), kOk);
  uint32_t sw, hw, sn, mv;
  uint16_t tp;
  ExpectStatus(com_.ReadVersion(&sw, &hw, &sn), kOk);
  // Read right after ReadVersion, because its record's time is this window and the next commands
  // may change it.
  uint16_t window = com_.Metrics().WriteWndTime;
  ExpectStatus(com_.GetStatus(&tp, &sw, &mv), kOk);  // filtered out
  ExpectStatus(com_.StopMsgFilter(5, 1), {2, "[2] J2534: Invalid ChannelID"});
  ExpectStatus(com_.SetIP("10.0.0.5"), kOk);
  ExpectStatus(com_.CloseCom(), kOk);  // filtered out
  // Closing the logger writes its "CLOG" end line, and it must happen before the sink is read.
  logger.Close();
  // The version record shows software 0x10203 as 66051 and hardware 0xFF04 as 65284. The refused
  // StopMsgFilter shows its arguments and the error text without the "[2] " prefix.
  std::vector<std::string> want = {
      CmdToString('T') + "  0ms",
      // The record's operation time is the window's time.
      CmdToString('I') + " 66051 65284 100001  " + std::to_string(window) + "ms",
      CmdToString('H') + " 5 1 \"J2534: Invalid ChannelID\" 0ms",
      CmdToString('[') + " ",
      "CLOG",
  };
  EXPECT_EQ(sink.Lines(), want);
}

// Every record bit of the filter holds back its own command's records and no other command's:
// each command runs once with only its bit set (no line) and once with every other bit set
// (its lines).
TEST_F(TcpComSimTest, EveryFilterBitHoldsBackItsCommand) {
  StartAndOpen("127.0.5.16");
  uint32_t u = 0;
  uint16_t u16 = 0;
  uint8_t k1 = 0, k2 = 0;
  TChnlID ch = 0;
  TRxMsg rx;
  std::vector<TRxMsg> rxs;
  TIoctlSConfigList config{{{1, 500000}}};
  TTxMsg m{{6}, {0}, 0, {0, 0, 7, 0xE0, 1}};
  struct Case {
    uint32_t bit;
    std::function<void()> op;
  } cases[] = {
      {logbit::kConnect, [&] { (void)com_.Connect({6}, {0}, 500000, &ch); }},
      {logbit::kLvConnect,
       [&] {
         (void)com_.LvConnect({1, 2}, &ch);
       }},
      {logbit::kDisconnect, [&] { (void)com_.Disconnect(1); }},
      {logbit::kReadMsgs, [&] { (void)com_.ReadMsgs(1, 1, 0, &rxs); }},
      {logbit::kWriteMsgs, [&] { (void)com_.WriteMsgs(1, {m}, 0, &u); }},
      {logbit::kStartPeriodicMsg, [&] { (void)com_.StartPeriodicMsg(1, m, 100, &u); }},
      {logbit::kStopPeriodicMsg, [&] { (void)com_.StopPeriodicMsg(1, 1); }},
      {logbit::kStartMsgFilter, [&] { (void)com_.StartMsgFilter(1, 1, m, m, nullptr, &u); }},
      {logbit::kStopMsgFilter, [&] { (void)com_.StopMsgFilter(1, 1); }},
      {logbit::kVersionAndBoot, [&] { (void)com_.ReadVersion(&u, &u, &u); }},
      {logbit::kGetConfig, [&] { (void)com_.GetConfig(1, &config); }},
      {logbit::kSetConfig, [&] { (void)com_.SetConfig(1, config); }},
      {logbit::kReadVBat, [&] { (void)com_.ReadVBat(&u); }},
      {logbit::kFiveBaudInit, [&] { (void)com_.FiveBaudInit(1, 0x33, &k1, &k2); }},
      {logbit::kFastInit, [&] { (void)com_.FastInit(1, m, &rx); }},
      {logbit::kClearTxAndRequestConnection, [&] { (void)com_.ClearTxBuffer(1); }},
      {logbit::kClearRxBuffer, [&] { (void)com_.ClearRxBuffer(1); }},
      {logbit::kClearPeriodicAndFilters, [&] { (void)com_.ClearMsgFilters(1); }},
      {logbit::kGetStatus, [&] { (void)com_.GetStatus(&u16, &u, &u); }},
      {logbit::kSecAcc, [&] { (void)com_.SecAcc(1, m, 1, {1}, 0, 0, 0); }},
      {logbit::kProgrammingVoltage, [&] { (void)com_.SetProgrammingVoltage(15, 12000); }},
      {logbit::kSetIP, [&] { (void)com_.SetIP("10.0.0.5"); }},
      {logbit::kEmuAlloc, [&] { (void)com_.EmuAlloc(1, &u); }},
      {logbit::kEmuFree, [&] { (void)com_.EmuFree(1); }},
      {logbit::kEmuWrite,
       [&] {
         (void)com_.EmuWrite(1, 0x100, {1, 2});
       }},
  };
  // The lines `op` writes with `filter` set.
  auto lines_with = [&](uint32_t filter, const std::function<void()>& op) {
    // Sink and logger live only for this call. The client is detached before they are destroyed,
    // so it never keeps a pointer to a dead logger.
    LineSink sink;
    logging::TLvLogger logger;
    EXPECT_TRUE(logger.NewWriteBuffer(0, &sink).ok());
    com_.LoggerSet(&logger);
    com_.LoggerFilterSet(filter);
    op();
    com_.LoggerSet(nullptr);
    logger.Close();
    std::vector<std::string> lines = sink.Lines();
    // Only one trailing "CLOG" is removed, so the count is the command's own lines.
    if (!lines.empty() && lines.back() == "CLOG") lines.pop_back();  // the logger's own end line
    return lines.size();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bit " + std::to_string(c.bit));
    EXPECT_EQ(lines_with(c.bit, c.op), 0u);
    // `~c.bit` enables every record except this command's own, so any line here must come from the
    // command itself.
    EXPECT_GE(lines_with(~c.bit, c.op), 1u);
  }
}

// The periodic-message and filter commands feed the timing metric only while their record is
// enabled; a timed command such as ReadVersion feeds it always.
TEST_F(TcpComPeerTest, MetricOfPeriodicAndFilterCommandsOnlyWithTheirRecord) {
  Open("127.0.6.5");
  // The opening leaves the window untouched, which gives a baseline for the three checks below.
  const uint16_t untouched = com_.MetricsSnapshot().WriteWndTime;
  ASSERT_EQ(untouched, 0xFFFE);
  peer_->Queue(0, {});
  ExpectStatus(com_.StopPeriodicMsg(1, 1), kOk);  // no logger: no record, no metric
  EXPECT_EQ(com_.MetricsSnapshot().WriteWndTime, untouched);
  peer_->Queue(0, {});
  ExpectStatus(com_.StopMsgFilter(1, 1), kOk);
  EXPECT_EQ(com_.MetricsSnapshot().WriteWndTime, untouched);

  LineSink sink;
  logging::TLvLogger logger;
  ASSERT_TRUE(logger.NewWriteBuffer(0, &sink).ok());
  com_.LoggerSet(&logger);
  // The filter holds back only StopMsgFilter's record, which leaves StopPeriodicMsg's enabled.
  com_.LoggerFilterSet(logbit::kStopMsgFilter);  // StopMsgFilter's record held back
  peer_->Queue(0, {});
  ExpectStatus(com_.StopMsgFilter(1, 1), kOk);
  EXPECT_EQ(com_.MetricsSnapshot().WriteWndTime, untouched);
  peer_->Queue(0, {});
  ExpectStatus(com_.StopPeriodicMsg(1, 1), kOk);  // its record is enabled
  uint16_t window = com_.MetricsSnapshot().WriteWndTime;
  // Only the call whose record is enabled moved the window off 0xFFFE.
  EXPECT_NE(window, untouched);
  EXPECT_LT(window, 0xFFF0);
  com_.LoggerSet(nullptr);
  logger.Close();
}

// The emulator commands write a record with their arguments before they send, then their
// closing record.
TEST_F(TcpComPeerTest, EmuCommandsWriteAStartRecord) {
  Open("127.0.6.6");
  LineSink sink;
  logging::TLvLogger logger;
  ASSERT_TRUE(logger.NewWriteBuffer(0, &sink).ok());
  com_.LoggerSet(&logger);
  uint32_t size = 0;
  // The alloc reply gives a size of 0x1000 after the leading word.
  peer_->Queue(0, {0, 0, 0x00, 0x10, 0, 0});
  ExpectStatus(com_.EmuAlloc(1, &size), kOk);
  EXPECT_EQ(size, 0x1000u);
  peer_->Queue(0, {});
  ExpectStatus(com_.EmuFree(2), kOk);
  peer_->Queue(0, {});
  ExpectStatus(com_.EmuWrite(3, 0x100, {0xAA}), kOk);
  com_.LoggerSet(nullptr);
  logger.Close();
  // EmuAlloc writes the same line before and after; EmuFree and EmuWrite end with an empty field
  // and their time.
  std::vector<std::string> want = {
      CmdToString('X') + " 1 ",
      CmdToString('X') + " 1 ",  // start, end
      CmdToString('Y') + " ",
      CmdToString('Y') + "  0ms",  // start, end
      CmdToString('Z') + " 3 ",
      CmdToString('Z') + "  0ms",  // start, end
      "CLOG",
  };
  EXPECT_EQ(sink.Lines(), want);
}

// --- Lock ----------------------------------------------------------------------------------------

// Threads share one client; its lock keeps each exchange whole, so every reply is decoded for
// its own request and the requests arrive one at a time in counter order.
TEST_F(TcpComSimTest, ThreadsShareOneClient) {
  StartAndOpen("127.0.5.15");
  // 4 threads × 25 rounds × 3 commands make 300 requests, plus the handshake.
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        uint32_t sw, hw, sn, mv;
        uint16_t tp;
        // Each thread checks the values the simulator always returns. A reply decoded for another
        // thread's request would fail these checks.
        if (!com_.ReadVersion(&sw, &hw, &sn).ok() || sn != 100001) ++failures;
        if (!com_.GetStatus(&tp, &sw, &mv).ok() || mv != 12600 || tp != 1) ++failures;
        if (!com_.ReadVBat(&mv).ok() || mv != 12600) ++failures;
      }
    });
  }
  // Reads the metrics the whole time, so snapshots overlap with exchanges in progress.
  std::thread reader([&] {
    while (!done) (void)com_.MetricsSnapshot();
  });
  for (std::thread& t : threads) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  std::vector<sim::Request> r = sim_->Requests();
  ASSERT_EQ(r.size(), 1u + 3 * kThreads * kRounds);
  for (size_t i = 0; i < r.size(); ++i) {
    // Request i must carry counter 2i mod 8 (0, 2, 4, 6, 0, …). Any overlap or reordering of
    // exchanges would break this sequence.
    ASSERT_EQ(r[i].counter, (2 * i) % 8) << i;
  }
}

// A connection whose adapter answers every request at once with status 0 and no data, except
// that the reply to the first ReadMsgs waits until the test lets it go. It records the letters
// of the requests in the order they were sent.
class GatedStream final : public net::TcpStream {
 public:
  net::NetStatus SendAll(std::span<const uint8_t> data, net::Deadline) override {
    std::lock_guard<std::mutex> hold(mu_);
    // Letters are recorded in send order, under the same mutex the gate uses.
    letters_.push_back(static_cast<char>(data[1]));
    auto counter = static_cast<uint8_t>((GetU16(&data[2]) >> kCounterShift) + 1);
    // Only the first ReadMsgs is held. Once `held_one_` is set, later ReadMsgs calls pass straight
    // through.
    if (data[1] == cmd::kReadMsgs && !held_one_) {
      held_one_ = true;
      holding_ = true;
      changed_.notify_all();
    }
    // Every reply carries the data 0, 0, which ReadMsgs reads as zero messages.
    Bytes reply = ReplyFrame(data[1], counter, 0, {0, 0});
    pending_.insert(pending_.end(), reply.begin(), reply.end());
    return net::NetStatus::Ok();
  }
  net::RecvResult Recv(std::span<uint8_t> buf, net::Deadline) override {
    std::unique_lock<std::mutex> hold(mu_);
    // Ignores the deadline and blocks for as long as the reply is held, so the test is governed by
    // states, not by time.
    changed_.wait(hold, [&] { return !holding_; });
    if (pending_.empty()) return {net::RecvState::kDeadline, 0, 0};
    size_t n = std::min(buf.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buf.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return {net::RecvState::kData, n, 0};
  }
  size_t DiscardPending() override { return 0; }
  void Close() override {}
  std::string PeerName() const override { return "gated"; }

  // Waits until the first ReadMsgs has been sent and its reply is held.
  void AwaitHeld() {
    // Returns once SendAll has set `holding_`. The reader is then inside its first exchange with
    // the lock taken.
    std::unique_lock<std::mutex> hold(mu_);
    changed_.wait(hold, [&] { return holding_; });
  }
  // Lets the held Recv go on; the reader's first ReadMsgs then completes.
  void Release() {
    std::lock_guard<std::mutex> hold(mu_);
    holding_ = false;
    changed_.notify_all();
  }
  std::string Letters() const {
    std::lock_guard<std::mutex> hold(mu_);
    return letters_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string letters_;
  Bytes pending_;
  bool held_one_ = false;
  bool holding_ = false;
};

// A reader calls ReadMsgs twice in a row while a writer asks for the lock during the first: the
// writer's request goes out before the reader's second, whatever the scheduler does, because the
// lock serves callers in the order they asked. No clock is involved: the test waits for states.
TEST(TcpComLockTest, AWaitingWriterGoesBeforeTheReadersNextCall) {
  TTcpCom com;
  auto owned = std::make_unique<GatedStream>();
  GatedStream* stream = owned.get();
  // The handshake goes through the gate unheld and is the 'T' in the final letters.
  ExpectStatus(com.SetCon(std::move(owned)), kOk);
  std::thread reader([&] {
    std::vector<TRxMsg> got;
    (void)com.ReadMsgs(1, 1, 0, &got);  // held by the adapter
    (void)com.ReadMsgs(1, 1, 0, &got);  // asks again at once
  });
  // Starting the writer only after this point guarantees it asks for the lock while the reader
  // holds it.
  stream->AwaitHeld();
  std::thread writer([&] {
    uint32_t sent = 0;
    (void)com.WriteMsgs(1, {TTxMsg{{6}, {0}, 0, {1, 2, 3, 4}}}, 0, &sent);
  });
  while (com.LockQueue() != 2) std::this_thread::yield();  // the writer waits behind the reader
  // The writer is queued by now. Releasing lets the reader finish, and the lock then goes to the
  // writer before the reader's second call.
  stream->Release();
  reader.join();
  writer.join();
  // The order is handshake, the reader's first ReadMsgs, the writer's WriteMsgs, and then the
  // reader's second ReadMsgs.
  EXPECT_EQ(stream->Letters(), "TCDC");
}

}  // namespace
}  // namespace zk::link
