#include "platform/net.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stop_token>
#include <thread>
#include <vector>

namespace zk::net {
namespace {

// A connected pair of streams on a loopback address of this test's own.
struct Pair {
  std::unique_ptr<TcpStream> client, server;
};

Pair Connected(const char* ip) {
  std::unique_ptr<TcpListener> listener;
  EXPECT_TRUE(TcpListener::Listen(ip, 0, &listener).ok());
  Pair p;
  EXPECT_TRUE(TcpStream::Connect(ip, listener->port(), 1000, &p.client).ok());
  EXPECT_TRUE(listener->Accept(DeadlineIn(1000), &p.server).ok());
  EXPECT_NE(p.server, nullptr);
  return p;
}

TEST(Net, SendAndReceiveWithinDeadline) {
  Pair p = Connected("127.0.1.1");
  const uint8_t data[] = {0x55, 0x54, 0, 0, 0};
  ASSERT_TRUE(p.client->SendAll(data, DeadlineIn(1000)).ok());
  uint8_t buf[16];
  RecvResult r = p.server->Recv(buf, DeadlineIn(1000));
  ASSERT_EQ(r.state, RecvState::kData);
  EXPECT_EQ(r.count, 5u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), std::vector<uint8_t>(data, data + 5));
}

TEST(Net, ReceiveReportsDeadlineAndClose) {
  Pair p = Connected("127.0.1.2");
  uint8_t buf[4];
  auto start = Clock::now();
  EXPECT_EQ(p.client->Recv(buf, DeadlineIn(50)).state, RecvState::kDeadline);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
  p.server->Close();
  EXPECT_EQ(p.client->Recv(buf, DeadlineIn(1000)).state, RecvState::kClosed);
}

TEST(Net, DiscardPendingTakesOnlyWhatArrived) {
  Pair p = Connected("127.0.1.3");
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(p.server->SendAll(junk, DeadlineIn(1000)).ok());
  // Wait until the bytes are readable, then drop them without blocking.
  uint8_t one;
  ASSERT_EQ(p.client->Recv({&one, 1}, DeadlineIn(1000)).state, RecvState::kData);
  EXPECT_EQ(p.client->DiscardPending(), 6u);
  EXPECT_EQ(p.client->DiscardPending(), 0u);
}

TEST(Net, ConnectRefusedAndBadAddress) {
  std::unique_ptr<TcpStream> s;
  NetStatus st = TcpStream::Connect("127.0.1.4", 1, 500, &s);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.stage, NetStage::kConnect);
  EXPECT_EQ(s, nullptr);
  st = TcpStream::Connect("not-an-address", 53983, 500, &s);
  EXPECT_EQ(st.stage, NetStage::kAddress);
}

TEST(Net, ErrorsAreWinsockNumbers) {
  struct Case {
    int system;
    int want;
  };
  // On Windows the numbers are Winsock's already and pass as they are.
  const Case cases[] = {
#ifdef _WIN32
      {10054, 10054}, {10053, 10053}, {10060, 10060}, {10061, 10061},
#else
      {ECONNRESET, 10054},
      {ECONNABORTED, 10053},
      {EPIPE, 10053},
      {ETIMEDOUT, 10060},
      {ECONNREFUSED, 10061},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EADDRINUSE, 10048},
      {EINVAL, 10022},
      {EBADF, 10009},
      {ENOTCONN, 10057},
      {EIO, 10107},
      {ENOMEM, 10107},
#endif
      {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SocketError(c.system), c.want) << c.system;
  EXPECT_FALSE(ErrorText(10054).empty());
}

TEST(Net, FailuresReportWinsockNumbers) {
  std::unique_ptr<TcpStream> s;
  NetStatus st = TcpStream::Connect("127.0.1.6", 1, 500, &s);
  EXPECT_EQ(st.error, 10061);  // refused
  st = TcpStream::Connect("not-an-address", 53983, 500, &s);
  EXPECT_EQ(st.error, 10022);

  // A peer that has gone: the sends after its reset fail with a Winsock number, never with a
  // small number that reads as a J2534 status (EPIPE is 32, ERR_PIN_IN_USE).
  Pair p = Connected("127.0.1.7");
  p.server->Close();
  uint8_t buf[4];
  EXPECT_EQ(p.client->Recv(buf, DeadlineIn(1000)).state, RecvState::kClosed);
  const uint8_t data[] = {0x55, 0x4C, 0, 0, 0};
  st = NetStatus::Ok();
  for (int i = 0; i < 100 && st.ok(); ++i) {
    st = p.client->SendAll(data, DeadlineIn(1000));
    if (st.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // for the reset
  }
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error == 10053 || st.error == 10054) << st.error << " " << st.text;
  EXPECT_EQ(st.stage, NetStage::kIo);
}

// A listener whose queue of connections waiting to be accepted is full: the next connect waits
// (the system drops its SYN). Empty when the queue never filled up.
std::vector<std::unique_ptr<TcpStream>> FillAcceptQueue(const char* ip, uint16_t port) {
  std::vector<std::unique_ptr<TcpStream>> held;
  for (int i = 0; i < 300; ++i) {
    std::unique_ptr<TcpStream> s;
    NetStatus st = TcpStream::Connect(ip, port, 200, &s);
    if (st.error == 10060) return held;
    if (!st.ok()) break;
    held.push_back(std::move(s));
  }
  return {};
}

TEST(Net, ConnectInProgressStopsWhenAsked) {
  std::unique_ptr<TcpListener> listener;
  ASSERT_TRUE(TcpListener::Listen("127.0.1.8", 0, &listener).ok());
  auto held = FillAcceptQueue("127.0.1.8", listener->port());
  if (held.empty()) GTEST_SKIP() << "the accept queue did not fill up";
  std::stop_source stop;
  NetStatus st;
  std::thread dial([&] {
    std::unique_ptr<TcpStream> s;
    st = TcpStream::Connect("127.0.1.8", listener->port(), 600000, &s, stop.get_token());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop.request_stop();
  dial.join();
  EXPECT_EQ(st.error, kConnectCancelled) << st.text;
  EXPECT_EQ(st.stage, NetStage::kConnect);
}

TEST(Net, UdpRoundTrip) {
  std::unique_ptr<UdpSocket> a, b;
  ASSERT_TRUE(UdpSocket::Open("127.0.1.5", 41001, "127.0.1.5", 41002, &a).ok());
  ASSERT_TRUE(UdpSocket::Open("127.0.1.5", 41002, "127.0.1.5", 41001, &b).ok());
  const uint8_t d[] = {9, 8, 7};
  ASSERT_TRUE(a->Send(d).ok());
  uint8_t buf[2];
  RecvResult r = b->Recv(buf, DeadlineIn(1000));
  ASSERT_EQ(r.state, RecvState::kData);
  EXPECT_EQ(r.count, 2u);  // truncated to the buffer
  EXPECT_EQ(b->Recv(buf, DeadlineIn(20)).state, RecvState::kDeadline);
}

}  // namespace
}  // namespace zk::net
