#include "updater/server.h"

#include <chrono>

namespace zk::updater {

void NotFound(httplib::Response& response) {
  response.status = 404;
  response.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

PageServer::PageServer() : server_(std::make_unique<httplib::Server>()) {}

PageServer::~PageServer() { Stop(); }

void PageServer::Handle(const std::string& path, Handler handler) {
  routes_[path] = std::move(handler);
}

void PageServer::SetOwnAddress(const std::string& host, int port) {
  host_ = host;
  port_ = port;
}

bool PageServer::HostAllowed(const httplib::Request& request) const {
  // Only this server's own loopback address and port: a page that another site's name was
  // made to resolve to this address (DNS rebinding) names that site in Host.
  const std::string& host = request.get_header_value("Host");
  std::string port = ":" + std::to_string(port_);
  return host == host_ + port || host == "localhost" + port;
}

void PageServer::Serve(const httplib::Request& request, httplib::Response& response) const {
  if (!HostAllowed(request)) {
    response.status = 403;
    response.set_content("403 forbidden\n", "text/plain; charset=utf-8");
    return;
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
