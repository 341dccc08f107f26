#include "sim/update_server.h"

#include <gtest/gtest.h>

#include "platform/http_client.h"

namespace zk::sim {
namespace {

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more is not
  // shifted into an int's sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(UpdateServer, ImageDependsOnTheSerialAndCarriesTheVersion) {
  std::vector<uint8_t> a = FirmwareImageFor("ZK1234", 0x02000001);
  ASSERT_EQ(a.size(), 0x70000u);
  EXPECT_EQ(Le32At(a, kFirmwareVersionOffset), 0x02000001u);
  // 0x02000001 stored little-endian at 0x100 reads 01 00 00 02.
  EXPECT_EQ((std::vector<uint8_t>(a.begin() + 0x100, a.begin() + 0x104)),
            (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x02}));
  EXPECT_EQ(FirmwareImageFor("ZK1234", 0x02000001), a);
  std::vector<uint8_t> b = FirmwareImageFor("ZK1235", 0x02000001);
  EXPECT_NE(b, a);
  std::vector<uint8_t> c = FirmwareImageFor("ZK1234", 0x03000000);
  EXPECT_EQ(Le32At(c, kFirmwareVersionOffset), 0x03000000u);
  // Only the version differs.
  std::copy(a.begin() + 0x100, a.begin() + 0x104, c.begin() + 0x100);
  EXPECT_EQ(c, a);
}

TEST(UpdateServer, FailureNames) {
  struct Case {
    const char* name;
    bool ok;
    UpdateFailure failure;
  } cases[] = {
      {"none", true, UpdateFailure::kNone},
      {"404", true, UpdateFailure::kNotFound},
      {"no-disposition", true, UpdateFailure::kNoDisposition},
      {"stall", true, UpdateFailure::kStalledBody},
      {"", false, UpdateFailure::kNone},
      {"Stall", false, UpdateFailure::kNone},
      {"500", false, UpdateFailure::kNone},
  };
  for (const Case& c : cases) {
    // Preset to kNone so the failing cases also check that `out` is left untouched; "Stall" shows
    // that the match is case-sensitive.
    UpdateFailure f = UpdateFailure::kNone;
    EXPECT_EQ(ParseUpdateFailure(c.name, &f), c.ok) << c.name;
    EXPECT_EQ(f, c.failure) << c.name;
  }
}

TEST(UpdateServer, ServesTheChosenVersionOnItsFixedPortAndLogsTheRawQuery) {
  UpdateServerOptions o;
  o.address = "127.0.42.20";
  o.fw_version = 0x02030405;
  UpdateServer server(o);
  ASSERT_TRUE(server.Start().ok());
  EXPECT_EQ(server.port(), kUpdatePort);
  EXPECT_EQ(server.BaseUrl(), "http://127.0.42.20:42602");

  // A second server cannot take the same address and port.
  UpdateServer second(o);
  // This fails because Start sets only SO_REUSEADDR, so the port is not shared with the running
  // server.
  net::NetStatus st = second.Start();
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(st.text.starts_with("bind 127.0.42.20:42602: ")) << st.text;

  http::HttpResponse r;
  ASSERT_TRUE(http::HttpGet(server.BaseUrl() + "/getbin.cgi?sn=S100001&hw=73", {}, &r).ok());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Le32At(r.body, kFirmwareVersionOffset), 0x02030405u);

  server.SetFirmwareVersion(0x02000009);
  ASSERT_TRUE(http::HttpGet(server.BaseUrl() + "/getbin.cgi?sn=S100001&hw=73", {}, &r).ok());
  EXPECT_EQ(Le32At(r.body, kFirmwareVersionOffset), 0x02000009u);

  // A serial text that cannot be a file name is refused, and logged as sent.
  ASSERT_TRUE(http::HttpGet(server.BaseUrl() + "/getbin.cgi?sn=ZK%22%0D%0Ax&hw=73", {}, &r).ok());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Header("Content-Disposition"), "");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The third request is the refused one, kept as sent, still percent-encoded.
  EXPECT_EQ(requests[2].query, "sn=ZK%22%0D%0Ax&hw=73");
  server.ClearRequests();
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace zk::sim
