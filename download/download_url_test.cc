#include "download/download_url.h"

#include <gtest/gtest.h>

namespace zk::download {
namespace {

TEST(DownloadUrl, FillsSerialAndHardwareNumber) {
  struct Case {
    const char* format;
    const char* serial;
    const char* url;
  } cases[] = {
      {kLocalUrlFormat, "ZK1234", "http://localhost:42602/getbin.cgi?sn=ZK1234&hw=73"},
      {"https://u.example/getbin.cgi?sn=%v&hw=%v", "S100001",
       "https://u.example/getbin.cgi?sn=S100001&hw=73"},
      // Whatever the serial text holds stays one query value.
      {kLocalUrlFormat, "ZK1&hw=1#x y",
       "http://localhost:42602/getbin.cgi?sn=ZK1%26hw%3D1%23x%20y&hw=73"},
      {kLocalUrlFormat, "a/b%c\xC3\xA9~._-",
       "http://localhost:42602/getbin.cgi?sn=a%2Fb%25c%C3%A9~._-&hw=73"},
      {kLocalUrlFormat, "", "http://localhost:42602/getbin.cgi?sn=&hw=73"},
  };
  for (const Case& c : cases) {
    std::string url;
    ASSERT_TRUE(BuildDownloadUrl(c.format, c.serial, kHardwareNumber, &url)) << c.serial;
    EXPECT_EQ(url, c.url);
  }
}

TEST(DownloadUrl, RefusesAFormatWithoutExactlyTwoPlaceholders) {
  for (const char* format : {"http://h/x", "http://h/x?sn=%v", "http://h/%v?sn=%v&hw=%v", "%s%d"}) {
    std::string url = "left over";
    EXPECT_FALSE(BuildDownloadUrl(format, "ZK1", kHardwareNumber, &url)) << format;
    EXPECT_EQ(url, "");
  }
}

TEST(DownloadUrl, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},   {"LocalHost", true},       {"127.0.0.1", true},
      {"127.0.2.9", true},   {"127.255.255.255", true}, {"127.0.0.0", true},
      {"128.0.0.1", false},  {"192.168.1.3", false},    {"127.0.0.256", false},
      {"127.0.0", false},    {"127.0.0.1.5", false},    {"127.1", false},
      {"0127.0.0.1", false}, {"127.0.0.01", false},     {"0x7f.0.0.1", false},
      {"2130706433", false}, {"localhost.", false},     {"localhost.evil", false},
      {"", false},           {"127.0.0.1 ", false},     {"127..0.1", false},
      {"::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(DownloadUrl, PlainHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://localhost:42602/getbin.cgi?sn=ZK1&hw=73", true},
      {"http://127.0.0.5:42602/getbin.cgi?sn=ZK1&hw=73", true},
      {"HTTP://127.0.0.1/x", true},
      {"http://127.0.0.1", true},
      {"https://update.example.com/getbin.cgi?sn=ZK1&hw=73", true},
      {"https://203.0.113.7:8443/x", true},
      {"http://update.example.com/getbin.cgi?sn=ZK1&hw=73", false},
      {"http://192.168.1.3/x", false},
      {"http://127.0.0.1@evil.example/x", false},
      {"http://user:pw@127.0.0.1/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"http://127.0.0.1\\@evil.example/x", false},
      {"http://%31%32%37.0.0.1/x", false},
      {"http://[::1]:42602/x", false},
      {"http://127.0.0.1:0/x", false},
      {"http://127.0.0.1:65536/x", false},
      {"http://127.0.0.1:/x", false},
      {"http://127.0.0.1:80x/x", false},
      {"http:///x", false},
      {"http://127.0.0.1/a b", false},
      {"http://127.0.0.1/\n", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    UrlCheck check = CheckDownloadUrl(c.url);
    EXPECT_EQ(check.ok, c.allowed) << c.url;
    EXPECT_EQ(check.reason.empty(), c.allowed) << c.url;
  }
  EXPECT_EQ(CheckDownloadUrl("http://192.168.1.3/x").reason,
            "plain http is allowed only to this machine (localhost or 127.x.x.x): "
            "http://192.168.1.3/x");
}

}  // namespace
}  // namespace zk::download
