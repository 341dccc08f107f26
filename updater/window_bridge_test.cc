// The browser bridge without a browser: its token and Origin checks, the order of dispatched
// work, and what a page receives over HTTP (the reply to a command, the event stream, the
// answers of boxes). Each test serves on an address of its own in 127.0.63.x.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "updater/window.h"

namespace zk::updater {
namespace {

const std::string kToken(64, 'a');

// A bridge served on `host`, its loop running on a thread of its own (the UI thread).
class Bridge {
 public:
  Bridge(const std::string& host, Window::InvokeHandler handler) : window_(std::move(handler)) {
    window_.AddRoutes(&server_);
    Error e = server_.Start(host, &base_, nullptr);
    EXPECT_TRUE(e.ok()) << e.text();
    ui_ = std::thread([this] { window_.Run(); });
  }
  ~Bridge() {
    window_.Dispatch([this] { window_.Terminate(); });
    ui_.join();
    server_.Stop();
  }
  BridgeWindow& window() { return window_; }
  std::thread::id ui_id() const { return ui_.get_id(); }
  httplib::Client Client() const { return httplib::Client(base_); }
  const std::string& base() const { return base_; }

 private:
  PageServer server_{kToken};
  std::string base_;
  BridgeWindow window_;
  std::thread ui_;
};

// The first message of a new event stream (comment lines skipped); `opened` runs once the
// stream has sent its first bytes.
std::string FirstEvent(httplib::Client& client, const std::function<void()>& opened = nullptr) {
  std::string text;
  bool first = true;
  auto got = client.Get("/zk/events?token=" + kToken, [&](const char* data, size_t size) {
    if (first && opened) opened();
    first = false;
    text.append(data, size);
    size_t at = 0;
    while (text.compare(at, 3, ":\n\n") == 0) at += 3;
    text.erase(0, at);
    return text.find("\n\n") == std::string::npos;
  });
  return text.substr(0, text.find("\n\n"));
}

TEST(BridgeWindowTest, AllowsOnlyItsTokenAndItsOrigin) {
  PageServer server(kToken);
  server.SetOwnAddress("127.0.0.1", 5000);
  BridgeWindow window(nullptr);
  window.AddRoutes(&server);
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string query_token;
    bool allowed;
  };
  const std::string wrong = std::string(63, 'a') + "b";
  const Case cases[] = {
      {"header token", {{"X-ZK-Token", kToken}}, "", true},
      {"query token", {}, kToken, true},
      {"no token", {}, "", false},
      {"wrong token", {{"X-ZK-Token", wrong}}, "", false},
      {"short token", {{"X-ZK-Token", kToken.substr(1)}}, "", false},
      {"own Origin", {{"X-ZK-Token", kToken}, {"Origin", "http://127.0.0.1:5000"}}, "", true},
      {"foreign Origin", {{"X-ZK-Token", kToken}, {"Origin", "http://evil.example"}}, "", false},
      {"other port", {{"X-ZK-Token", kToken}, {"Origin", "http://127.0.0.1:5001"}}, "", false},
      {"localhost Origin", {{"X-ZK-Token", kToken}, {"Origin", "http://localhost:5000"}}, "", true},
      {"https Origin", {{"X-ZK-Token", kToken}, {"Origin", "https://127.0.0.1:5000"}}, "", false},
      {"Origin with a path",
       {{"X-ZK-Token", kToken}, {"Origin", "http://127.0.0.1:5000/x"}},
       "",
       false},
  };
  for (const Case& c : cases) {
    httplib::Request request;
    request.headers = c.headers;
    request.set_header("Host", "127.0.0.1:5000");
    if (!c.query_token.empty()) request.params.emplace("token", c.query_token);
    EXPECT_EQ(window.Allowed(request), c.allowed) << c.what;
  }
}

TEST(BridgeWindowTest, DispatchRunsOnTheUiThreadInOrder) {
  Bridge bridge("127.0.63.1", nullptr);
  constexpr int kThreads = 3, kEach = 200;
  std::mutex mu;
  std::vector<std::pair<int, int>> ran;
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        bridge.window().Dispatch([&, t, i] {
          if (std::this_thread::get_id() != bridge.ui_id()) ++elsewhere;
          std::lock_guard<std::mutex> hold(mu);
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::promise<void> drained;
  bridge.window().Dispatch([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_EQ(elsewhere.load(), 0);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : ran) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(BridgeWindowTest, CommandReplyCarriesItsScripts) {
  // The handler runs on the UI thread and the test reads after the HTTP reply; that order
  // passes through a socket, which TSan does not see, so a lock makes it plain.
  std::mutex mu;
  std::vector<std::string> got;
  std::thread::id ran_on;
  std::atomic<Bridge*> self{nullptr};
  Bridge bridge("127.0.63.2", [&](const std::string& text) {
    {
      std::lock_guard<std::mutex> hold(mu);
      got.push_back(text);
      ran_on = std::this_thread::get_id();
    }
    self.load()->window().Eval("location.href=\"/index_de.html\"");
    self.load()->window().ErrorBox("a \"quoted\" </script>\n", nullptr);
  });
  self = &bridge;
  httplib::Client client = bridge.Client();
  auto reply = client.Post("/zk/rpc", {{"X-ZK-Token", kToken}}, "lng:de", "text/plain");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  {
    std::lock_guard<std::mutex> hold(mu);
    EXPECT_EQ(got, std::vector<std::string>{"lng:de"});
    EXPECT_EQ(ran_on, bridge.ui_id());
  }
  EXPECT_EQ(
      reply->body,
      R"x([[0,"location.href=\"/index_de.html\""],)x"
      R"x([1,"zkBox(1,\"error\",\"Error\",\"a \\\"quoted\\\" \\u003c/script\\u003e\\n\")"]])x");

  // Refused without the token: the handler does not run.
  auto refused = client.Post("/zk/rpc", "lng:en", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  {
    std::lock_guard<std::mutex> hold(mu);
    EXPECT_EQ(got.size(), 1u);
  }

  // A page that connects later gets the box still open, not the navigation.
  std::string event = FirstEvent(client);
  EXPECT_EQ(
      event,
      R"x(data: [[1,"zkBox(1,\"error\",\"Error\",\"a \\\"quoted\\\" \\u003c/script\\u003e\\n\")"]])x");
}

TEST(BridgeWindowTest, QuestionAnsweredInThePage) {
  Bridge bridge("127.0.63.3", nullptr);
  std::promise<std::pair<bool, bool>> answer;  // (yes, on the UI thread)
  bridge.window().AskYesNo("Error", "gone\nDo you want to continue?", [&](bool yes) {
    answer.set_value({yes, std::this_thread::get_id() == bridge.ui_id()});
  });
  httplib::Client client = bridge.Client();
  EXPECT_EQ(FirstEvent(client),
            R"x(data: [[0,"zkAsk(1,\"Error\",\"gone\\nDo you want to continue?\")"]])x");
  auto closed = client.Post("/zk/closed?id=1", {{"X-ZK-Token", kToken}}, "yes", "text/plain");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200);
  auto [yes, on_ui] = answer.get_future().get();
  EXPECT_TRUE(yes);
  EXPECT_TRUE(on_ui);
  // Closed: a new page shows nothing of it (only keep-alive comments until a script comes).
  EXPECT_EQ(FirstEvent(client, [&] { bridge.window().Eval("x()"); }), R"x(data: [[1,"x()"]])x");
}

}  // namespace
}  // namespace zk::updater
