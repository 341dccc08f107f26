// The page server: HTTP on a loopback address with a port the system chooses, one route table.
//
// Routes are added before Start and never change afterwards. Each connection is served on a
// thread of the server's own (up to kMaxConnectionThreads at once; more wait for one); handlers
// run there, any number at once.
//
// Every request must be this run's own: Host names this server, and the request carries the
// run's secret token (header X-ZK-Token or `token` in the query) or the session cookie that an
// answer to a request with the token in its query sets (HttpOnly, SameSite=Strict, Path=/).
// Anything else is refused with 403 before its body is read. A body longer than kMaxBody is
// refused with 413, also before it is read; the connection of a refused request is closed after
// the answer. A request must arrive whole within kRequestTime of the connection's start (or of
// the previous answer on it), its head within kMaxHead bytes; otherwise the connection is
// closed (GatedServer, updater/gate.h), so slow, idle or endless clients never hold what the
// page needs nor grow the program.
#ifndef ZK_UPDATER_SERVER_H_
#define ZK_UPDATER_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "updater/error.h"
#include "updater/gate_limits.h"

// The HTTP library's request and answer: only the files that read or fill them include it.
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace zk::updater {

class GatedServer;

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class PageServer {
 public:
  // The fallback route: every path without a route of its own.
  static constexpr char kFallback[] = "/";
  // The longest body: a command or a directory path of the page's.
  static constexpr size_t kMaxBody = 64 * 1024;
  static constexpr auto kRequestTime = std::chrono::seconds(10);
  // The longest head (request line and header lines) of a request.
  static constexpr size_t kMaxHead = 16 * 1024;
  static constexpr int kMaxConnectionThreads = 128;
  static constexpr char kCookieName[] = "zksession";

  // The gate's limits of a page server: kRequestTime, kMaxHead, kMaxBody.
  static GateLimits Limits() { return {kRequestTime, kMaxHead, kMaxBody}; }

  // `token`: the run's secret (MakeToken). `limits`: Limits(), or shorter ones in tests (the
  // body limit stays kMaxBody).
  explicit PageServer(std::string token, GateLimits limits = Limits());
  ~PageServer();  // stops serving
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Adds a route for `path` (exact match, whatever the method) or kFallback. Before Start only.
  void Handle(const std::string& path, Handler handler);

  // Listens on `host` (a loopback address), port 0, and serves on threads of its own. Sets
  // *base_url to "http://<host>:<port>". `on_failure` runs once, on the serving thread, when
  // serving ends without Stop.
  Error Start(const std::string& host, std::string* base_url,
              std::function<void(const std::string&)> on_failure);

  // Ends serving, closes every connection and waits for the serving threads. Safe to call more
  // than once.
  void Stop();

  // Answers one request as the server does once its head has arrived: a request that Refuse
  // refuses gets that answer; otherwise the route of its path runs (the query plays no role),
  // or 404 when there is neither that route nor a fallback. A request with the token in its
  // query also gets the session cookie.
  void Serve(const httplib::Request& request, httplib::Response& response) const;

  // Whether the request must be refused, judged from its head alone (Host, token or cookie,
  // body length); fills `response` with the refusal (403, 411 or 413) when it must.
  bool Refuse(const httplib::Request& request, httplib::Response& response) const;

  // Whether `host_port` ("host:port", as in Host) names this server: its own address or
  // "localhost", with its port.
  bool IsOwnHost(const std::string& host_port) const;

  const std::string& token() const { return token_; }

  // The port, once started.
  int port() const { return port_; }
  // Sets the address that the Host check accepts; Start does this itself.
  void SetOwnAddress(const std::string& host, int port);

 private:
  bool CarriesToken(const httplib::Request& request) const;
  bool CarriesCookie(const httplib::Request& request) const;

  const std::string token_;
  const std::string cookie_;  // the session cookie's value, a secret of its own
  std::unique_ptr<GatedServer> server_;
  std::map<std::string, Handler> routes_;  // fixed once serving
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> served_{false};  // set when the serving loop has ended
};

// The 404 answer: "404 page not found" and a line break, as plain text.
void NotFound(httplib::Response& response);

// A fresh secret: 64 hex digits from the system's random source.
std::string MakeToken();

// Compares the whole of both texts whatever they hold, so the time taken does not tell how much
// of a guessed secret was right.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace zk::updater

#endif  // ZK_UPDATER_SERVER_H_
