#include "platform/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/net.h"
#include "sim/update_server.h"

namespace zk::http {
namespace {

using sim::UpdateFailure;

// The simulated update server on a loopback address of the test's own.
std::unique_ptr<sim::UpdateServer> StartServer(const char* ip, UpdateFailure failure) {
  sim::UpdateServerOptions o;
  o.address = ip;
  o.port = 0;
  o.failure = failure;
  auto server = std::make_unique<sim::UpdateServer>(o);
  EXPECT_TRUE(server->Start().ok()) << ip;
  return server;
}

std::string ImageUrl(const sim::UpdateServer& server, const char* sn) {
  return server.BaseUrl() + "/getbin.cgi?sn=" + sn + "&hw=73";
}

// Answers one connection with fixed bytes once the request has arrived, then keeps the
// connection open until the client closes it.
class ScriptedServer {
 public:
  ScriptedServer(const char* ip, std::string reply) : reply_(std::move(reply)) {
    EXPECT_TRUE(net::TcpListener::Listen(ip, 0, &listener_).ok());
    url_ = std::string("http://") + ip + ":" + std::to_string(listener_->port());
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() { thread_.join(); }
  const std::string& url() const { return url_; }

 private:
  void Serve() {
    std::unique_ptr<net::TcpStream> s;
    if (!listener_->Accept(net::DeadlineIn(10000), &s).ok() || !s) return;
    std::string request;
    uint8_t buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      net::RecvResult r = s->Recv(buf, net::DeadlineIn(10000));
      if (r.state != net::RecvState::kData) return;
      request.append(reinterpret_cast<char*>(buf), r.count);
    }
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(reply_.data()), reply_.size());
    if (!s->SendAll(bytes, net::DeadlineIn(10000)).ok()) return;
    while (s->Recv(buf, net::DeadlineIn(10000)).state == net::RecvState::kData) {
    }
  }

  std::string reply_;
  std::string url_;
  std::unique_ptr<net::TcpListener> listener_;
  std::thread thread_;
};

TEST(HttpClient, ReceivesTheImageWithItsHeaders) {
  auto server = StartServer("127.0.42.1", UpdateFailure::kNone);
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(*server, "ZK1234"), {}, &r);
  ASSERT_TRUE(st.ok()) << st.text;
  EXPECT_EQ(st.text, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, sim::FirmwareImageFor("ZK1234", sim::kDefaultUpdateFirmware));
  EXPECT_EQ(r.Header("content-disposition"), "form-data; name=\"file\"; filename=\"ZK1234.bin\"");
  EXPECT_EQ(r.Header("CONTENT-LENGTH"), "458752");
  EXPECT_EQ(r.Header("X-Absent"), "");
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].path, "/getbin.cgi");
  EXPECT_EQ(server->Requests()[0].query, "sn=ZK1234&hw=73");
}

TEST(HttpClient, ChosenFailuresOfTheServer) {
  auto server = StartServer("127.0.42.2", UpdateFailure::kNotFound);
  HttpResponse r;
  ASSERT_TRUE(HttpGet(ImageUrl(*server, "ZK1"), {}, &r).ok());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.Header("Content-Disposition"), "");

  server->SetFailure(UpdateFailure::kNoDisposition);
  ASSERT_TRUE(HttpGet(ImageUrl(*server, "ZK1"), {}, &r).ok());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Disposition"), "");
  EXPECT_EQ(r.body.size(), sim::kFirmwareImageSize);

  server->SetFailure(UpdateFailure::kNone);
  ASSERT_TRUE(HttpGet(server->BaseUrl() + "/getbin.cgi?sn=ZK1", {}, &r).ok());
  EXPECT_EQ(r.status, 400);  // no hw
  ASSERT_TRUE(HttpGet(server->BaseUrl() + "/other?a=1", {}, &r).ok());
  EXPECT_EQ(r.status, 404);
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].query, "sn=ZK1");
  EXPECT_EQ(requests[3].path, "/other");
  EXPECT_EQ(requests[3].query, "a=1");
}

TEST(HttpClient, AbortsABodyThatStalls) {
  auto server = StartServer("127.0.42.3", UpdateFailure::kStalledBody);
  HttpGetOptions o;
  o.no_progress_timeout_ms = 300;
  HttpResponse r;
  r.status = 7;
  HttpStatus st = HttpGet(ImageUrl(*server, "ZK1"), o, &r);
  EXPECT_EQ(st.error, HttpError::kStalled);
  EXPECT_EQ(st.text, "GET " + ImageUrl(*server, "ZK1") + ": no data from the server for 300 ms");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpClient, CancelledFromAnotherThread) {
  auto server = StartServer("127.0.42.4", UpdateFailure::kStalledBody);
  std::atomic<bool> cancel{false};
  HttpGetOptions o;
  o.no_progress_timeout_ms = 600000;  // only the cancellation can end this request
  o.cancel = &cancel;
  std::thread canceller([&] {
    while (server->Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
  });
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(*server, "ZK1"), o, &r);
  canceller.join();
  EXPECT_EQ(st.error, HttpError::kCancelled);
  EXPECT_EQ(st.text, "GET " + ImageUrl(*server, "ZK1") + ": cancelled");
}

TEST(HttpClient, RefusesABodyBeyondTheCap) {
  auto server = StartServer("127.0.42.5", UpdateFailure::kNone);
  HttpGetOptions o;
  o.max_body_bytes = sim::kFirmwareImageSize - 1;  // announced by Content-Length
  HttpResponse r;
  HttpStatus st = HttpGet(ImageUrl(*server, "ZK1"), o, &r);
  EXPECT_EQ(st.error, HttpError::kTooLarge);
  EXPECT_EQ(st.text,
            "GET " + ImageUrl(*server, "ZK1") + ": the response is longer than 458751 bytes");
  EXPECT_TRUE(r.body.empty());

  o.max_body_bytes = sim::kFirmwareImageSize;  // exactly the image fits
  ASSERT_TRUE(HttpGet(ImageUrl(*server, "ZK1"), o, &r).ok());
  EXPECT_EQ(r.body.size(), sim::kFirmwareImageSize);
}

TEST(HttpClient, RefusesAnUnannouncedBodyBeyondTheCap) {
  // Chunked: the length is known only while the body arrives.
  std::string chunk(4096, 'x');
  std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) reply += "1000\r\n" + chunk + "\r\n";
  reply += "0\r\n\r\n";
  ScriptedServer server("127.0.42.6", reply);
  HttpGetOptions o;
  o.max_body_bytes = 10000;
  HttpResponse r;
  HttpStatus st = HttpGet(server.url() + "/x", o, &r);
  EXPECT_EQ(st.error, HttpError::kTooLarge);
  EXPECT_EQ(st.text, "GET " + server.url() + "/x: the response is longer than 10000 bytes");
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpClient, KeepsHeaderFieldsAsSentAndFollowsNoPlainRedirect) {
  ScriptedServer server("127.0.42.7",
                        "HTTP/1.1 302 Found\r\nLocation: http://127.0.42.8:1/y\r\n"
                        "content-DISPOSITION:   Form-Data ; name=x  \r\nContent-Length: 3\r\n"
                        "\r\nabc");
  HttpResponse r;
  ASSERT_TRUE(HttpGet(server.url() + "/x", {}, &r).ok());
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Content-Disposition"), "Form-Data ; name=x");
  EXPECT_EQ(ContentDispositionMediaType(r.Header("Content-Disposition")), "form-data");
  EXPECT_EQ(r.Header("location"), "http://127.0.42.8:1/y");
  EXPECT_EQ(r.body, (std::vector<uint8_t>{'a', 'b', 'c'}));
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[1].first, "content-DISPOSITION");
}

// A key and a certificate for `ip` that it signed itself: right name and dates, trusted by none.
struct SelfSigned {
  explicit SelfSigned(const char* ip) : key(EVP_EC_gen("P-256")), cert(X509_new()) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    std::string alt = std::string("IP:") + ip;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key;
  X509* cert;
};

TEST(HttpClient, RefusesAServerCertificateThatNobodyTrusts) {
  SelfSigned identity("127.0.42.10");
  httplib::SSLServer server(identity.cert, identity.key);
  server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("image", "application/octet-stream");
  });
  int port = server.bind_to_any_port("127.0.42.10");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string url = "https://127.0.42.10:" + std::to_string(port) + "/x";
  HttpResponse r;
  HttpStatus st = HttpGet(url, {}, &r);
  server.stop();
  listener.join();
  EXPECT_EQ(st.error, HttpError::kTls) << st.text;
  EXPECT_NE(st.text.find("certificate"), std::string::npos) << st.text;
  EXPECT_TRUE(r.body.empty());
}

TEST(HttpClient, ReportsConnectionAndAddressFailures) {
  struct Case {
    std::string url;
    HttpError error;
  } cases[] = {
      {"http://127.0.42.9:1/getbin.cgi", HttpError::kConnect},  // nothing listens there
      {"ftp://127.0.42.9/x", HttpError::kBadUrl},
      {"127.0.42.9/x", HttpError::kBadUrl},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    HttpStatus st = HttpGet(c.url, {}, &r);
    EXPECT_EQ(st.error, c.error) << c.url << ": " << st.text;
    EXPECT_TRUE(st.text.starts_with("GET " + c.url + ": ")) << st.text;
  }
}

TEST(HttpClient, MediaTypeOfContentDisposition) {
  struct Case {
    const char* value;
    const char* type;
  } cases[] = {
      {"form-data; name=\"file\"; filename=\"ZK1234.bin\"", "form-data"},
      {"form-data", "form-data"},
      {"  FORM-Data  ;name=file", "form-data"},
      {"form-data;", "form-data"},
      {"attachment; filename=\"a;b.bin\"", "attachment"},
      {"inline", "inline"},
      {"multipart/form-data; boundary=x", "multipart/form-data"},
      {"", ""},
      {"   ", ""},
      {"; name=file", ""},
      {"form data; name=file", ""},
      {"\"form-data\"", ""},
      {"form-data/", ""},
      {"/form-data", ""},
      {"a/b/c", ""},
      {"form-data,attachment", ""},
      {"form-dat\xC3\xA4", ""},
      {"form-data\x01", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentDispositionMediaType(c.value), c.type) << c.value;
  }
}

}  // namespace
}  // namespace zk::http

namespace zk::http {
namespace {

// A server that sends the head of a response at once and then one byte of its body every
// 100 ms: never stalled, never done.
TEST(HttpClient, OverallDeadlineEndsATrickle) {
  ASSERT_TRUE(net::Startup().ok());
  std::unique_ptr<net::TcpListener> listener;
  ASSERT_TRUE(net::TcpListener::Listen("127.0.72.1", 0, &listener).ok());
  std::atomic<bool> done{false};
  std::thread server([&] {
    std::unique_ptr<net::TcpStream> stream;
    if (!listener->Accept(net::DeadlineIn(30000), &stream).ok()) return;
    uint8_t buf[1024];
    (void)stream->Recv(buf, net::DeadlineIn(5000));
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    if (!stream
             ->SendAll({reinterpret_cast<const uint8_t*>(head.data()), head.size()},
                       net::DeadlineIn(5000))
             .ok()) {
      return;
    }
    const uint8_t byte[1] = {'x'};
    while (!done && stream->SendAll(byte, net::DeadlineIn(5000)).ok()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  HttpGetOptions o;
  o.no_progress_timeout_ms = 60000;
  o.total_timeout_ms = 1000;
  HttpResponse r;
  const std::string url = "http://127.0.72.1:" + std::to_string(listener->port()) + "/x";
  HttpStatus st = HttpGet(url, o, &r);
  done = true;
  server.join();
  EXPECT_EQ(st.error, HttpError::kDeadline);
  EXPECT_EQ(st.text.rfind("GET " + url + ": no complete response within ", 0), 0u) << st.text;
  EXPECT_TRUE(r.body.empty());
}

}  // namespace
}  // namespace zk::http
