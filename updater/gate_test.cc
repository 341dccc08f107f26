// The page server's gate against hostile and ordinary clients, on loopback addresses
// 127.0.79.x: heads without end, slow heads, refused requests whose bodies must stay unread,
// keep-alive and long answers. The request time is shortened so that nothing waits 10 s.
#include "updater/gate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "updater/server.h"

namespace zk::updater {
namespace {

using std::chrono::milliseconds;

constexpr char kToken[] = "gate-test-token";

// A TCP connection that sends what it is told; every wait is bounded only to prove that
// nothing hangs.
class RawClient {
 public:
  RawClient(const std::string& host, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    timeval limit{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server takes no more.
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything until the server closes; *closed tells whether it did (rather than the limit).
  std::string ReadToEnd(bool* closed = nullptr) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof(buf), 0)) > 0) text.append(buf, static_cast<size_t>(n));
    if (closed != nullptr) *closed = n == 0 || errno == ECONNRESET;
    return text;
  }
  // One answer with a Content-Length body; empty when the connection ended first.
  std::string ReadAnswer() {
    std::string text;
    char c;
    while (text.find("\r\n\r\n") == std::string::npos) {
      if (recv(fd_, &c, 1, 0) != 1) return "";
      text += c;
    }
    const std::string key = "Content-Length: ";
    size_t at = text.find(key);
    size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size()));
    while (length-- > 0) {
      if (recv(fd_, &c, 1, 0) != 1) return "";
      text += c;
    }
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A page server on `host` with a short request time and two routes: /ok answers "ok", /stream
// answers with five pieces, each some time after the one before.
class GateTest : public ::testing::Test {
 protected:
  void Serve(const std::string& host, GateLimits limits) {
    host_ = host;
    server_ = std::make_unique<PageServer>(kToken, limits);
    server_->Handle("/ok", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("ok", "text/plain");
    });
    server_->Handle("/stream", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain",
                                            [](size_t offset, httplib::DataSink& sink) {
                                              if (offset >= 5) {
                                                sink.done();
                                                return true;
                                              }
                                              std::this_thread::sleep_for(milliseconds(150));
                                              return sink.write("x", 1);
                                            });
    });
    std::string url;
    ASSERT_TRUE(server_->Start(host, &url, nullptr).ok());
    port_ = server_->port();
  }
  static GateLimits Short() {
    GateLimits limits = PageServer::Limits();
    limits.request_time = milliseconds(500);
    return limits;
  }
  std::string Head(const std::string& line) const {
    return line + "\r\nHost: " + host_ + ":" + std::to_string(port_) + "\r\n";
  }
  std::string Get(const std::string& path) const {
    return Head("GET " + path + " HTTP/1.1") + "X-ZK-Token: " + kToken + "\r\n\r\n";
  }
  // Whether a normal request on a connection of its own is answered.
  bool Answers() const {
    RawClient client(host_, port_);
    return client.connected() && client.Send(Get("/ok")) &&
           client.ReadAnswer().rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
  }

  std::string host_;
  int port_ = 0;
  std::unique_ptr<PageServer> server_;
};

// Heads that never end, however they are made, are cut off after a few KiB: the server stops
// taking bytes and closes the connection, and goes on answering others.
TEST_F(GateTest, EndlessHeadsAreCutOff) {
  Serve("127.0.79.1", PageServer::Limits());
  struct Case {
    const char* name;
    std::string start;   // sent once
    std::string repeat;  // then sent again and again
  };
  const Case cases[] = {
      {"endless request line", "GET /", std::string(4096, 'a')},
      {"endless header line", Head("GET /ok HTTP/1.1") + "X-Long: ", std::string(4096, 'a')},
      {"endless header lines", Head("GET /ok HTTP/1.1"), "X-A: b\r\nX-A: b\r\nX-A: b\r\n"},
      {"endless line breaks", Head("GET /ok HTTP/1.1") + "X-A: b", std::string(4096, '\n')},
  };
  constexpr size_t kCap = size_t{256} << 20;  // far more than the loopback's buffers hold
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(host_, port_);
    ASSERT_TRUE(client.connected());
    size_t sent = 0;
    bool open = client.Send(c.start);
    while (open && sent < kCap) {
      open = client.Send(c.repeat);
      sent += c.repeat.size();
    }
    EXPECT_FALSE(open) << "the server took " << sent << " bytes of one head";
    bool closed = false;
    const std::string answer = client.ReadToEnd(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_TRUE(Answers());
  }
}

// A head that comes a byte now and then is cut off at the request time; meanwhile a normal
// request is answered.
TEST_F(GateTest, SlowHeadIsClosedWhileOthersAreAnswered) {
  Serve("127.0.79.2", Short());
  RawClient slow(host_, port_);
  ASSERT_TRUE(slow.connected());
  std::atomic<bool> open{true};
  std::atomic<bool> answered{false};
  std::thread trickle([&] {
    // Never all of it; without the request time the server would wait for more.
    const std::string head = Head("GET /ok HTTP/1.1") + "X-Slow: " + std::string(400, 'a');
    for (size_t i = 0; open && i < head.size(); ++i) {
      open = slow.Send(head.substr(i, 1));
      if (i == 1) answered = Answers();  // while this one is connected
      std::this_thread::sleep_for(milliseconds(50));
    }
  });
  bool closed = false;
  const std::string answer = slow.ReadToEnd(&closed);
  trickle.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;  // at most a 400
  EXPECT_TRUE(answered);
}

// A client that connects and sends nothing is closed too.
TEST_F(GateTest, SilentClientIsClosed) {
  Serve("127.0.79.3", Short());
  RawClient silent(host_, port_);
  ASSERT_TRUE(silent.connected());
  bool closed = false;
  EXPECT_EQ(silent.ReadToEnd(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Answers());
}

// A refused request gets its refusal and the connection ends: its body is never read, not even
// as a request of its own.
TEST_F(GateTest, RefusalClosesWithTheBodyUnread) {
  Serve("127.0.79.4", PageServer::Limits());
  const std::string inner = Get("/ok");  // a request hidden in the body
  struct Case {
    const char* name;
    std::string head;
    const char* status;
  };
  const Case cases[] = {
      {"no credentials", Head("POST /ok HTTP/1.1"), "HTTP/1.1 403 "},
      {"foreign host",
       "POST /ok HTTP/1.1\r\nHost: example.com\r\nX-ZK-Token: " + std::string(kToken) + "\r\n",
       "HTTP/1.1 403 "},
      {"chunked",
       Head("POST /ok HTTP/1.1") + "X-ZK-Token: " + kToken + "\r\nTransfer-Encoding: chunked\r\n",
       "HTTP/1.1 411 "},
      {"no credentials, expecting 100", Head("POST /ok HTTP/1.1") + "Expect: 100-continue\r\n",
       "HTTP/1.1 403 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(host_, port_);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(c.head + "Content-Length: " + std::to_string(inner.size()) +
                            "\r\n\r\n" + inner));
    bool closed = false;
    const std::string answer = client.ReadToEnd(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  }
}

// Bodies beyond the limit are refused from the head (413) and never taken.
TEST_F(GateTest, OversizedBodyIsRefusedUnread) {
  Serve("127.0.79.4", PageServer::Limits());
  RawClient client(host_, port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Head("POST /ok HTTP/1.1") + "X-ZK-Token: " + kToken +
                          "\r\nContent-Length: 1073741824\r\n\r\n"));
  const std::string chunk(1 << 16, 'a');
  size_t sent = 0;
  while (sent < (size_t{256} << 20) && client.Send(chunk)) sent += chunk.size();
  EXPECT_LT(sent, size_t{256} << 20) << "the body was taken";
  EXPECT_EQ(client.ReadToEnd().rfind("HTTP/1.1 413 ", 0), 0u);
}

// One connection serves several requests, one after another and sent all at once; the last
// one the server allows closes it.
TEST_F(GateTest, KeepAliveServesSeveralRequests) {
  Serve("127.0.79.5", PageServer::Limits());
  {
    RawClient client(host_, port_);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(client.Send(Get("/ok")));
      const std::string answer = client.ReadAnswer();
      EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
      EXPECT_EQ(answer.substr(answer.size() - 2), "ok");
      EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
    }
  }
  RawClient pipelined(host_, port_);
  ASSERT_TRUE(pipelined.connected());
  std::string all;
  for (int i = 0; i < 5; ++i) all += Get("/ok");
  ASSERT_TRUE(pipelined.Send(all));
  bool closed = false;
  const std::string answers = pipelined.ReadToEnd(&closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Count(answers, "HTTP/1.1 200 OK\r\n"), 5) << answers;
  EXPECT_EQ(Count(answers, "Connection: close\r\n"), 1) << answers;
}

// A long answer (the page's event stream) is written whole, past the request time: the time
// bounds reading a request, not writing its answer.
TEST_F(GateTest, LongAnswerOutlastsTheRequestTime) {
  GateLimits limits = Short();
  limits.request_time = milliseconds(200);
  Serve("127.0.79.6", limits);
  RawClient client(host_, port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Head("GET /stream HTTP/1.1") + "X-ZK-Token: " + kToken +
                          "\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  const std::string answer = client.ReadToEnd(&closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(Count(answer, "\r\n1\r\nx"), 5) << answer;
  EXPECT_NE(answer.find("\r\n0\r\n\r\n"), std::string::npos) << answer;
}

}  // namespace
}  // namespace zk::updater
