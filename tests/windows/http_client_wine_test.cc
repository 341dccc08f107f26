// The WinHTTP backend of platform/http_client under Wine.
//
//   http_client_wine_test.exe <loopback address> [native build dir] [scratch dir]
//
// Talks to native `zksim --update-server` peers on the given address (http_client_wine_test.peer):
// port 42602 answers normally, 42603 sends headers and then no body, 42604 answers 404.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/http_client.h"
#include "tests/windows/wine_check.h"

namespace zk::http {
namespace {

std::string ImageUrl(const std::string& ip, int port) {
  return "http://" + ip + ":" + std::to_string(port) + "/getbin.cgi?sn=ZK1234&hw=73";
}

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void ReceivesTheImage(const std::string& ip) {
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(ip, 42602), {}, &r);
  ZK_REQUIRE_EQ(st.text, std::string());
  ZK_CHECK_EQ(r.status, 200);
  ZK_CHECK_EQ(r.Header("content-disposition"),
              std::string("form-data; name=\"file\"; filename=\"ZK1234.bin\""));
  ZK_REQUIRE_EQ(r.body.size(), size_t{0x70000});
  ZK_CHECK_EQ(Le32At(r.body, 0x100), uint32_t{0x02000001});
}

void NotFoundIsAResponse(const std::string& ip) {
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(ip, 42604), {}, &r);
  ZK_REQUIRE_EQ(st.text, std::string());
  ZK_CHECK_EQ(r.status, 404);
  ZK_CHECK_EQ(r.Header("Content-Disposition"), std::string());
}

void StalledBodyIsAborted(const std::string& ip) {
  HttpGetOptions o;
  o.no_progress_timeout_ms = 500;
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(ip, 42603), o, &r);
  ZK_CHECK_EQ(st.error, HttpError::kStalled);
  ZK_CHECK_EQ(st.text, "GET " + ImageUrl(ip, 42603) + ": no data from the server for 500 ms");
  ZK_CHECK(r.body.empty());
}

void CancelledBeforeTheStart(const std::string& ip) {
  // A flag set while a call blocks ends it on Windows; Wine's WinHTTP lets the blocked call run
  // to its time-out, so only a flag that is already set is tried here.
  std::atomic<bool> cancel{true};
  HttpGetOptions o;
  o.cancel = &cancel;
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(ip, 42602), o, &r);
  ZK_CHECK_EQ(st.error, HttpError::kCancelled);
  ZK_CHECK_EQ(st.text, "GET " + ImageUrl(ip, 42602) + ": cancelled");
}

void BodyCapAndConnectFailure(const std::string& ip) {
  HttpGetOptions o;
  o.max_body_bytes = 0x70000 - 1;
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(ip, 42602), o, &r);
  ZK_CHECK_EQ(st.error, HttpError::kTooLarge);
  ZK_CHECK(r.body.empty());
  st = HttpGet(ImageUrl(ip, 1), {}, &r);
  ZK_CHECK_EQ(st.error, HttpError::kConnect);
  st = HttpGet("ftp://" + ip + "/x", {}, &r);
  ZK_CHECK_EQ(st.error, HttpError::kBadUrl);
}

}  // namespace
}  // namespace zk::http

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: http_client_wine_test <loopback address> [native build dir]\n");
    return 2;
  }
  const std::string ip = argv[1];
  using namespace zk::http;
  zk::wine::Run("ReceivesTheImage", [&] { ReceivesTheImage(ip); });
  zk::wine::Run("NotFoundIsAResponse", [&] { NotFoundIsAResponse(ip); });
  zk::wine::Run("StalledBodyIsAborted", [&] { StalledBodyIsAborted(ip); });
  zk::wine::Run("CancelledBeforeTheStart", [&] { CancelledBeforeTheStart(ip); });
  zk::wine::Run("BodyCapAndConnectFailure", [&] { BodyCapAndConnectFailure(ip); });
  return zk::wine::Finish();
}
