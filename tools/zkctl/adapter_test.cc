// zkctl's address and serial-number rules.
#include "tools/zkctl/adapter.h"

#include <gtest/gtest.h>

namespace zk::ctl {
namespace {

TEST(ZkctlAdapterTest, HostAddressIsDottedIpv4WithOptionalPort) {
  for (const char* ok : {"127.0.0.1", "192.168.1.3", "127.0.13.2:53983", "10.0.0.255:1"}) {
    EXPECT_TRUE(IsHostAddress(ok)) << ok;
  }
  for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "1.2.3.256", "1.2.3.4:",
                          "1.2.3.4:0", "1.2.3.4:65536", "1..3.4", "1.2.3.4:80:1", "01234.1.1.1"}) {
    EXPECT_FALSE(IsHostAddress(bad)) << bad;
  }
}

TEST(ZkctlAdapterTest, DialTargetAddsTheAdapterPort) {
  EXPECT_EQ(DialTarget("127.0.13.1"), "127.0.13.1:53983");
  EXPECT_EQ(DialTarget("127.0.13.1:6000"), "127.0.13.1:6000");
}

TEST(ZkctlAdapterTest, SerialTextAsTheUpdaterFormsIt) {
  struct Case {
    uint32_t hw, sn;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {0xFF04, 100001, "S100001"},
      {0xFF01, 1234, "ZK1234"},
      {0x1FF01, 7, "ZK7"},  // only the low 16 bits name the type
      {0xFF04, 4294967295u, "S4294967295"},
      {0xFF02, 1, std::nullopt},
      {0, 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialText(c.hw, c.sn), c.text) << c.hw;
}

TEST(ZkctlAdapterTest, LinkFailuresAreUnreachableOthersAdapterFailures) {
  EXPECT_EQ(ExitCodeFor(TErrorJ2534::SetErrorDescr(8, "OpenCom: Dial")), 3);
  EXPECT_EQ(ExitCodeFor(TErrorJ2534::SetError(9)), 3);
  EXPECT_EQ(ExitCodeFor(TErrorJ2534::SetError(7)), 1);
  EXPECT_EQ(ExitCodeFor(TErrorJ2534::SetError(0x10)), 1);
}

}  // namespace
}  // namespace zk::ctl
