#include "updater/server.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "updater/gate.h"

namespace zk::updater {
namespace {

using Clock = std::chrono::steady_clock;

// Serves each connection on a thread of its own: threads are started as connections come, up to
// PageServer::kMaxConnectionThreads, and then kept for later connections; beyond that number
// connections wait for a thread (a late one is closed within kRequestTime).
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(std::move(fn));
    if (idle_ > 0) {
      cv_.notify_one();
    } else if (threads_.size() < PageServer::kMaxConnectionThreads) {
      threads_.emplace_back([this] { Work(); });
    }
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ending_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return ending_ || !pending_.empty(); });
      --idle_;
      if (pending_.empty()) return;  // ending, nothing left
      std::function<void()> fn = std::move(pending_.front());
      pending_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<std::function<void()>> pending_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  bool ending_ = false;
};

void Refusal(httplib::Response& response, int status, const char* text) {
  response.status = status;
  response.set_header("Connection", "close");
  response.set_content(text, "text/plain; charset=utf-8");
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), or empty.
std::string CookieValue(const std::string& header, const std::string& name) {
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    size_t first = header.find_first_not_of(' ', start);
    if (first < end) {
      std::string pair = header.substr(first, end - first);
      if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
          pair[name.size()] == '=') {
        return pair.substr(name.size() + 1);
      }
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

void NotFound(httplib::Response& response) {
  response.status = 404;
  response.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

std::string MakeToken() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    uint32_t v = random();
    for (int j = 0; j < 4; ++j) {
      out += kHex[(v >> (8 * j)) & 0xF];
      out += kHex[(v >> (8 * j + 4)) & 0xF];
    }
  }
  return out;
}

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

PageServer::PageServer(std::string token, GateLimits limits)
    : token_(std::move(token)), cookie_(MakeToken()) {
  limits.max_body = kMaxBody;
  server_ = std::make_unique<GatedServer>(limits, [this](const httplib::Request& request) {
    httplib::Response refusal;
    return Refuse(request, refusal);
  });
}

PageServer::~PageServer() { Stop(); }

void PageServer::Handle(const std::string& path, Handler handler) {
  routes_[path] = std::move(handler);
}

void PageServer::SetOwnAddress(const std::string& host, int port) {
  host_ = host;
  port_ = port;
}

bool PageServer::IsOwnHost(const std::string& host_port) const {
  // Only this server's own loopback address and port: a page that another site's name was
  // made to resolve to this address (DNS rebinding) names that site.
  std::string port = ":" + std::to_string(port_);
  return host_port == host_ + port || host_port == "localhost" + port;
}

bool PageServer::CarriesToken(const httplib::Request& request) const {
  std::string token = request.get_header_value("X-ZK-Token");
  if (token.empty()) token = request.get_param_value("token");
  return !token_.empty() && SameSecret(token, token_);
}

bool PageServer::CarriesCookie(const httplib::Request& request) const {
  return SameSecret(CookieValue(request.get_header_value("Cookie"), kCookieName), cookie_);
}

bool PageServer::Refuse(const httplib::Request& request, httplib::Response& response) const {
  if (!IsOwnHost(request.get_header_value("Host")) ||
      !(CarriesToken(request) || CarriesCookie(request))) {
    Refusal(response, 403, "403 forbidden\n");
    return true;
  }
  if (request.has_header("Transfer-Encoding")) {
    Refusal(response, 411, "411 length required\n");
    return true;
  }
  if (request.has_header("Content-Length")) {
    const std::string length = request.get_header_value("Content-Length");
    if (length.empty() || length.size() > 9 ||
        length.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(length) > kMaxBody) {
      Refusal(response, 413, "413 request entity too large\n");
      return true;
    }
  }
  return false;
}

void PageServer::Serve(const httplib::Request& request, httplib::Response& response) const {
  if (Refuse(request, response)) return;
  // The start address: from here on the page's own requests carry the cookie instead.
  if (SameSecret(request.get_param_value("token"), token_)) {
    response.set_header("Set-Cookie", std::string(kCookieName) + "=" + cookie_ +
                                          "; HttpOnly; SameSite=Strict; Path=/");
  }
  auto route = routes_.find(request.path);
  if (route == routes_.end()) route = routes_.find(kFallback);
  if (route == routes_.end()) {
    NotFound(response);
    return;
  }
  route->second(request, response);
}

Error PageServer::Start(const std::string& host, std::string* base_url,
                        std::function<void(const std::string&)> on_failure) {
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, response);
  };
  // Whatever the method: one handler for every path.
  const char* const kAny = ".*";
  server_->Get(kAny, serve);
  server_->Post(kAny, serve);
  server_->Put(kAny, serve);
  server_->Patch(kAny, serve);
  server_->Delete(kAny, serve);
  server_->Options(kAny, serve);
  // Judged from the head, before any of the body is read; the gate closes a refused
  // connection after the answer, with its body unread.
  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return Refuse(request, response) ? httplib::Server::HandlerResponse::Handled
                                         : httplib::Server::HandlerResponse::Unhandled;
      });
  server_->set_expect_100_continue_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return Refuse(request, response) ? response.status : 100;
      });
  server_->new_task_queue = [] { return new ConnectionThreads(); };

  int port = server_->bind_to_any_port(host);
  if (port <= 0) return Error::Text("listen tcp " + host + ":0: cannot listen");
  SetOwnAddress(host, port);
  *base_url = "http://" + host + ":" + std::to_string(port);
  thread_ = std::thread([this, on_failure = std::move(on_failure)] {
    bool served = server_->listen_after_bind();
    served_ = true;
    if (!served && !stopping_ && on_failure) on_failure("serving the pages failed");
  });
  return {};
}

void PageServer::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // The server stops only once it runs: a stop before its loop began would be lost.
  while (!server_->is_running() && !served_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
  thread_.join();
}

}  // namespace zk::updater
