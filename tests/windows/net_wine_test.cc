// The Winsock backend of platform/net under Wine.
//
//   net_wine_test.exe <loopback address> [native build dir] [scratch dir]
//
// Both ends of the TCP tests are this program's own sockets on the given address. The UDP tests
// talk to a native echo peer on <address>:41102 and the last test to a native zksim on
// <address>:53983; scripts/test-windows starts both (net_wine_test.peer).
#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "tests/windows/wine_check.h"

namespace zk::net {
namespace {

constexpr uint16_t kSimPort = 53983;
constexpr uint16_t kEchoPort = 41102;

struct Pair {
  std::unique_ptr<TcpStream> client;
  std::unique_ptr<TcpStream> server;
  uint16_t port = 0;
};

// A connected pair of streams on `ip`; false (after recording why) when it cannot be made.
bool Connected(const std::string& ip, Pair* p) {
  std::unique_ptr<TcpListener> listener;
  NetStatus st = TcpListener::Listen(ip, 0, &listener);
  if (!ZK_CHECK_EQ(st.text, std::string())) return false;
  p->port = listener->port();
  st = TcpStream::Connect(ip, p->port, 5000, &p->client);
  if (!ZK_CHECK_EQ(st.text, std::string())) return false;
  st = listener->Accept(DeadlineIn(5000), &p->server);
  if (!ZK_CHECK_EQ(st.text, std::string())) return false;
  return ZK_CHECK(p->server != nullptr);
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> data(size);
  uint32_t x = 0x2545F491u;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return data;
}

void SendAndReceive(const std::string& ip) {
  Pair p;
  ZK_REQUIRE(Connected(ip, &p));
  ZK_CHECK_EQ(p.client->PeerName(), ip + ":" + std::to_string(p.port));
  const std::vector<uint8_t> data = {0x55, 0x54, 0x00, 0x00, 0x00};
  ZK_REQUIRE_EQ(p.client->SendAll(data, DeadlineIn(5000)).text, std::string());
  uint8_t buf[16];
  RecvResult r = p.server->Recv(buf, DeadlineIn(5000));
  ZK_REQUIRE_EQ(r.state, RecvState::kData);
  ZK_CHECK_EQ(r.count, data.size());
  ZK_CHECK(std::vector<uint8_t>(buf, buf + r.count) == data);
}

void DeadlineCloseAndClosedSocket(const std::string& ip) {
  Pair p;
  ZK_REQUIRE(Connected(ip, &p));
  uint8_t buf[4];
  // A deadline that has passed polls once.
  ZK_CHECK_EQ(p.client->Recv(buf, Clock::now()).state, RecvState::kDeadline);
  p.server->Close();
  ZK_CHECK_EQ(p.client->Recv(buf, DeadlineIn(5000)).state, RecvState::kClosed);

  p.client->Close();
  p.client->Close();
  NetStatus st = p.client->SendAll(std::vector<uint8_t>{1}, DeadlineIn(1000));
  ZK_CHECK_EQ(st.error, WSAENOTSOCK);
  ZK_CHECK_EQ(st.stage, NetStage::kIo);
  RecvResult r = p.client->Recv(buf, DeadlineIn(1000));
  ZK_CHECK_EQ(r.state, RecvState::kError);
  ZK_CHECK_EQ(r.error, WSAENOTSOCK);
  ZK_CHECK_EQ(p.client->DiscardPending(), 0u);
}

void DiscardPendingTakesOnlyWhatArrived(const std::string& ip) {
  Pair p;
  ZK_REQUIRE(Connected(ip, &p));
  const std::vector<uint8_t> junk = {1, 2, 3, 4, 5, 6, 7};
  ZK_REQUIRE_EQ(p.server->SendAll(junk, DeadlineIn(5000)).text, std::string());
  // Wait until the bytes are readable, then drop the rest without blocking.
  uint8_t one = 0;
  ZK_REQUIRE_EQ(p.client->Recv({&one, 1}, DeadlineIn(5000)).state, RecvState::kData);
  ZK_CHECK_EQ(one, 1);
  ZK_CHECK_EQ(p.client->DiscardPending(), 6u);
  ZK_CHECK_EQ(p.client->DiscardPending(), 0u);
}

// SendAll waits for room while the peer reads; without a reader it ends at its deadline.
void SendAllWaitsForTheReader(const std::string& ip) {
  Pair p;
  ZK_REQUIRE(Connected(ip, &p));
  const std::vector<uint8_t> data = Pattern(4 << 20);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    while (received.size() < data.size()) {
      RecvResult r = p.server->Recv(buf, DeadlineIn(20000));
      if (r.state != RecvState::kData) return;
      received.insert(received.end(), buf.begin(),
                      buf.begin() + static_cast<std::ptrdiff_t>(r.count));
    }
  });
  NetStatus st = p.client->SendAll(data, DeadlineIn(20000));
  reader.join();
  ZK_CHECK_EQ(st.text, std::string());
  ZK_CHECK_EQ(received.size(), data.size());
  ZK_CHECK(received == data);

  // Nobody reads now: the socket buffers fill long before 64 MiB.
  st = p.client->SendAll(Pattern(64 << 20), DeadlineIn(300));
  ZK_CHECK_EQ(st.error, WSAETIMEDOUT);
  ZK_CHECK_EQ(st.stage, NetStage::kIo);
}

void ConnectFailures(const std::string& ip) {
  // A port that was just free again: nothing listens there.
  uint16_t port = 0;
  {
    std::unique_ptr<TcpListener> listener;
    ZK_REQUIRE_EQ(TcpListener::Listen(ip, 0, &listener).text, std::string());
    port = listener->port();
  }
  std::unique_ptr<TcpStream> s;
  NetStatus st = TcpStream::Connect(ip, port, 5000, &s);
  ZK_CHECK_EQ(st.error, WSAECONNREFUSED);
  ZK_CHECK_EQ(st.stage, NetStage::kConnect);
  ZK_CHECK(s == nullptr);

  for (const char* bad : {"not-an-address", "127.0.9", "127.0.9.256", ""}) {
    st = TcpStream::Connect(bad, kSimPort, 500, &s);
    ZK_CHECK_EQ(st.error, WSAEINVAL);
    ZK_CHECK_EQ(st.stage, NetStage::kAddress);
    ZK_CHECK(s == nullptr);
  }
}

// Against the native echo peer on <address>:41102 (udp_echo.py): Wine gives a UDP socket bound
// to a loopback alias 127.0.0.1 as its source, so two of this program's own sockets could not
// filter each other's datagrams by address as Windows does.
void UdpRoundTripTruncates(const std::string& ip) {
  std::unique_ptr<UdpSocket> a;
  ZK_REQUIRE_EQ(UdpSocket::Open(ip, 41101, ip, kEchoPort, &a).text, std::string());
  ZK_REQUIRE_EQ(a->Send(std::vector<uint8_t>{9, 8, 7}).text, std::string());
  uint8_t buf[2] = {0, 0};
  RecvResult r = a->Recv(buf, DeadlineIn(5000));
  ZK_REQUIRE_EQ(r.state, RecvState::kData);
  ZK_CHECK_EQ(r.count, 2u);  // truncated to the buffer
  ZK_CHECK_EQ(buf[0], 9);
  ZK_CHECK_EQ(buf[1], 8);
  ZK_CHECK_EQ(a->Recv(buf, Clock::now()).state, RecvState::kDeadline);

  ZK_REQUIRE_EQ(a->Send(std::vector<uint8_t>{0x42}).text, std::string());
  uint8_t big[64];
  r = a->Recv(big, DeadlineIn(5000));
  ZK_REQUIRE_EQ(r.state, RecvState::kData);
  ZK_CHECK_EQ(r.count, 1u);
  ZK_CHECK_EQ(big[0], 0x42);
}

// Wine's sockets reach a native Linux peer: one "T" request to zksim and its exact reply.
void NativeSimulatorAnswers(const std::string& ip) {
  std::unique_ptr<TcpStream> s;
  ZK_REQUIRE_EQ(TcpStream::Connect(ip, kSimPort, 5000, &s).text, std::string());
  const std::vector<uint8_t> request = {0x55, 'T', 0x00, 0x00, 0x00};
  ZK_REQUIRE_EQ(s->SendAll(request, DeadlineIn(5000)).text, std::string());
  // 55 'T' | counter 1, length 2 | status 0 | trailing byte
  std::vector<uint8_t> reply;
  uint8_t buf[16];
  while (reply.size() < 7) {
    RecvResult r = s->Recv(buf, DeadlineIn(5000));
    ZK_REQUIRE_EQ(r.state, RecvState::kData);
    reply.insert(reply.end(), buf, buf + r.count);
  }
  ZK_CHECK_EQ(reply.size(), 7u);
  ZK_CHECK(std::vector<uint8_t>(reply.begin(), reply.begin() + 6) ==
           std::vector<uint8_t>({0x55, 'T', 0x02, 0x20, 0x00, 0x00}));
}

}  // namespace
}  // namespace zk::net

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: net_wine_test <loopback address> [native build dir] [scratch]\n");
    return 2;
  }
  const std::string ip = argv[1];
  using namespace zk::net;
  zk::wine::Run("SendAndReceive", [&] { SendAndReceive(ip); });
  zk::wine::Run("DeadlineCloseAndClosedSocket", [&] { DeadlineCloseAndClosedSocket(ip); });
  zk::wine::Run("DiscardPendingTakesOnlyWhatArrived",
                [&] { DiscardPendingTakesOnlyWhatArrived(ip); });
  zk::wine::Run("SendAllWaitsForTheReader", [&] { SendAllWaitsForTheReader(ip); });
  zk::wine::Run("ConnectFailures", [&] { ConnectFailures(ip); });
  zk::wine::Run("UdpRoundTripTruncates", [&] { UdpRoundTripTruncates(ip); });
  zk::wine::Run("NativeSimulatorAnswers", [&] { NativeSimulatorAnswers(ip); });
  return zk::wine::Finish();
}
