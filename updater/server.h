// The page server: HTTP on a loopback address with a port the system chooses, one route table.
//
// Routes are added before Start and never change afterwards. Each connection is served on a
// task of the server's own; handlers run there, any number at once.
#ifndef ZK_UPDATER_SERVER_H_
#define ZK_UPDATER_SERVER_H_

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "updater/error.h"

namespace zk::updater {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class PageServer {
 public:
  // The fallback route: every path without a route of its own.
  static constexpr char kFallback[] = "/";

  PageServer();
  ~PageServer();  // stops serving
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Adds a route for `path` (exact match, whatever the method) or kFallback. Before Start only.
  void Handle(const std::string& path, Handler handler);

  // Listens on `host` (a loopback address), port 0, and serves on tasks of its own. Sets
  // *base_url to "http://<host>:<port>". `on_failure` runs once, on the serving task, when
  // serving ends without Stop.
  Error Start(const std::string& host, std::string* base_url,
              std::function<void(const std::string&)> on_failure);

  // Ends serving and waits for the serving task. Safe to call more than once.
  void Stop();

  // Answers one request as the server does: a request whose Host is not this server's own
  // address and port is refused with 403; otherwise the route of its path runs (the query plays
  // no role), or 404 when there is neither that route nor a fallback.
  void Serve(const httplib::Request& request, httplib::Response& response) const;

  // The port, once started.
  int port() const { return port_; }
  // Sets the address that the Host check accepts; Start does this itself.
  void SetOwnAddress(const std::string& host, int port);

 private:
  bool HostAllowed(const httplib::Request& request) const;

  std::unique_ptr<httplib::Server> server_;
  std::map<std::string, Handler> routes_;  // fixed once serving
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> served_{false};  // set when the serving loop has ended
};

// The 404 answer: "404 page not found" and a line break, as plain text.
void NotFound(httplib::Response& response);

}  // namespace zk::updater

#endif  // ZK_UPDATER_SERVER_H_
