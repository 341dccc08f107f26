// TTcpCom without an adapter: the closed client, local checks, and the parameter list.
#include "devicelink/tcp_com.h"
#include "tests/devicelink/expect_status.h"

#include <gtest/gtest.h>

#include <functional>

namespace zk::link {
namespace {

using Bytes = std::vector<uint8_t>;

using zk::testing::Expect;
using zk::testing::ExpectStatus;

const Expect kNoSocket{8, "sendCommand: No socket"};

TEST(TcpComClosedTest, EveryCommandFailsWithItsText) {
  TTcpCom com;
  TChnlID ch = 7;
  uint32_t u = 7;
  uint16_t u16 = 7;
  uint8_t b1 = 7, b2 = 7;
  TRxMsg rx;
  rx.Data = {1};
  std::vector<TRxMsg> rxs(2);
  TIoctlSConfigList list{{{1, 2}}};
  TTxMsg msg{{6}, {0}, 0, {1, 2, 3, 4}};
  struct Case {
    const char* name;
    std::function<TErrorJ2534()> op;
    Expect want;
  } cases[] = {
      {"CloseCom", [&] { return com.CloseCom(); }, {8, "CloseCom: Socket"}},
      {"Connect", [&] { return com.Connect({6}, {0}, 500000, &ch); }, {8, "Connect: Sock"}},
      {"LvConnect",
       [&] {
         return com.LvConnect({1, 2}, &ch);
       },
       {8, "LvConnect: Sock"}},
      {"Disconnect", [&] { return com.Disconnect(1); }, kNoSocket},
      {"ReadMsgs", [&] { return com.ReadMsgs(1, 5, 0, &rxs); }, kNoSocket},
      {"WriteMsgs",
       [&] {
         return com.WriteMsgs(1, {msg, msg}, 0, &u);
       },
       kNoSocket},
      {"StartPeriodicMsg", [&] { return com.StartPeriodicMsg(1, msg, 100, &u); }, kNoSocket},
      {"StopPeriodicMsg", [&] { return com.StopPeriodicMsg(1, 1); }, kNoSocket},
      {"StartMsgFilter", [&] { return com.StartMsgFilter(1, 1, msg, msg, nullptr, &u); },
       kNoSocket},
      {"StopMsgFilter", [&] { return com.StopMsgFilter(1, 1); }, kNoSocket},
      {"ClearTxBuffer", [&] { return com.ClearTxBuffer(1); }, kNoSocket},
      {"ClearRxBuffer", [&] { return com.ClearRxBuffer(1); }, kNoSocket},
      {"ClearPeriodicMsgs", [&] { return com.ClearPeriodicMsgs(1); }, kNoSocket},
      {"ClearMsgFilters", [&] { return com.ClearMsgFilters(1); }, kNoSocket},
      {"GetConfig", [&] { return com.GetConfig(1, &list); }, kNoSocket},
      {"SetConfig", [&] { return com.SetConfig(1, list); }, kNoSocket},
      {"FiveBaudInit", [&] { return com.FiveBaudInit(1, 0x33, &b1, &b2); }, kNoSocket},
      {"FastInit", [&] { return com.FastInit(1, msg, &rx); }, kNoSocket},
      {"RequestConnection", [&] { return com.RequestConnection(1, {1}); }, kNoSocket},
      {"SecAcc",
       [&] {
         return com.SecAcc(1, msg, 1, {1, 2, 3}, 0, 0, 100);
       },
       kNoSocket},
      {"SetProgrammingVoltage", [&] { return com.SetProgrammingVoltage(15, 12000); }, kNoSocket},
      {"EmuAlloc", [&] { return com.EmuAlloc(1, &u); }, kNoSocket},
      {"EmuFree", [&] { return com.EmuFree(1); }, kNoSocket},
      {"EmuWrite",
       [&] {
         return com.EmuWrite(1, 0x100, {1, 2});
       },
       kNoSocket},
      {"ReadVersion", [&] { return com.ReadVersion(&u, &u, &u); }, kNoSocket},
      {"GetStatus", [&] { return com.GetStatus(&u16, &u, &u); }, kNoSocket},
      {"ReadVBat", [&] { return com.ReadVBat(&u); }, kNoSocket},
      {"SetIP", [&] { return com.SetIP("192.168.0.10"); }, kNoSocket},
      {"StartBoot", [&] { return com.StartBoot(); }, kNoSocket},
      // Checked before anything would be sent.
      {"StopMsgFilter channel 5",
       [&] { return com.StopMsgFilter(5, 1); },
       {2, "[2] J2534: Invalid ChannelID"}},
      {"StopMsgFilter filter 81",
       [&] { return com.StopMsgFilter(1, 81); },
       {22, "[22] J2534: Invalid FilterID"}},
      {"StartMsgFilter type 4",
       [&] { return com.StartMsgFilter(1, 4, msg, msg, nullptr, &u); },
       {29, "[29] J2534: Filter type not supported"}},
      {"SecAcc seed of 20",
       [&] { return com.SecAcc(1, msg, 1, Bytes(20), 0, 0, 100); },
       {10, "[10] J2534: Invalid Message"}},
      {"SetIP 0 in the last field",
       [&] { return com.SetIP("10.0.0.0"); },
       {7, "Invalid IP format"}},
      {"SetConfig empty", [&] { return com.SetConfig(1, {}); }, {0, ""}},
  };
  for (const Case& c : cases) ExpectStatus(c.op(), c.want, c.name);
  // Results of failed operations are cleared.
  EXPECT_EQ(ch, 0u);
  EXPECT_EQ(u16, 0);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(b2, 0);
  EXPECT_EQ(rx, TRxMsg{});
  EXPECT_TRUE(rxs.empty());
  EXPECT_EQ(list.Items, (std::vector<TIoctlSConfig>{{1, 2}}));
  // A failure with status 8 clears the window time.
  EXPECT_EQ(com.Metrics().WriteWndTime, 0);
}

TEST(TcpComClosedTest, WriteMsgsReportsTheNumberOfferedOnFailure) {
  TTcpCom com;
  uint32_t sent = 0;
  TTxMsg msg{{6}, {0}, 0, {1}};
  EXPECT_EQ(com.WriteMsgs(1, {msg, msg, msg}, 0, &sent).C, 8u);
  EXPECT_EQ(sent, 3u);
}

// The address rule of SetIP: a closed client shows it without traffic, since a valid address
// gets as far as the exchange (8) and an invalid one is refused before (7).
TEST(TcpComClosedTest, SetIPAcceptsUnicastHostAddressesOnly) {
  TTcpCom com;
  const char* valid[] = {"192.168.1.3",     "192.168.0.10", "10.0.0.5", "1.0.0.1",
                         "223.255.255.254", "172.16.255.1", "010.0.0.5"};
  const char* invalid[] = {
      "",          "10.0.0",          "10.0.0.5.6",    "10.0.0.5.",   ".10.0.0.5",
      "10..0.5",   "a.b.c.d",         "10.0.0.x",      "10.0.0.-5",   "10.0.0.+5",
      " 10.0.0.5", "10.0.0.5 ",       "10.0.0.256",    "10.0.0.1000", "0.1.2.3",
      "224.0.0.1", "255.255.255.255", "192.168.1.255", "192.168.1.0", "10.0.0.0005"};
  for (const char* a : valid) ExpectStatus(com.SetIP(a), kNoSocket, a);
  for (const char* a : invalid) ExpectStatus(com.SetIP(a), {7, "Invalid IP format"}, a);
}

TEST(TcpComClosedTest, OpenComFailsToDialWithoutTraffic) {
  std::stop_source cancelled;
  cancelled.request_stop();
  struct Case {
    const char* host;
    bool cancel;
  } cases[] = {
      {"127.0.5.250:0x10", false},  // port not decimal
      {"127.0.5.250:70000", false}, {"127.0.5.250::5000", false},
      {"127.0.5.250", true},     // cancelled before the dial
      {"adapter.local", false},  // names are not resolved
  };
  for (const Case& c : cases) {
    TTcpCom com;
    com.HostSet(c.host);
    TErrorJ2534 st = com.OpenCom(c.cancel ? cancelled.get_token() : std::stop_token());
    ExpectStatus(st, {8, "OpenCom: Dial"}, c.host);
    ExpectStatus(com.CloseCom(), {8, "CloseCom: Socket"}, c.host);
    EXPECT_EQ(com.URL(), c.host);
  }
}

TEST(TcpComClosedTest, SetConWithoutConnection) {
  TTcpCom com;
  ExpectStatus(com.SetCon(nullptr), {4, "[4] J2534: NULL parameter"}, "null");
}

TEST(IoctlSConfigListTest, IndexGetSet) {
  TIoctlSConfigList list{{{1, 10}, {2, 20}, {1, 30}}};
  EXPECT_EQ(list.IndexPar(1), 0);
  EXPECT_EQ(list.IndexPar(2), 1);
  EXPECT_EQ(list.IndexPar(3), -1);
  uint32_t v = 99;
  EXPECT_TRUE(list.GetPar(1, &v));
  EXPECT_EQ(v, 10u);
  EXPECT_FALSE(list.GetPar(3, &v));
  EXPECT_EQ(v, 0u);
  list.SetPar(1, 11);
  list.SetPar(3, 33);
  EXPECT_EQ(list.Items, (std::vector<TIoctlSConfig>{{1, 11}, {2, 20}, {1, 30}, {3, 33}}));
}

}  // namespace
}  // namespace zk::link
