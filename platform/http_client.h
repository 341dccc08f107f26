// An HTTP(S) client for one GET at a time, one backend per OS: http_client_curl.cc (libcurl,
// Linux) and http_client_winhttp.cc (WinHTTP, Windows). http_common.cc holds the parts that do
// not depend on the OS (header lookup, the Content-Disposition media type).
//
// https is verified the platform's standard way (the system's trusted certificates and the host
// name); there is no switch to turn that off. Redirects are followed only from an https address
// to https addresses; a plain-http request never follows one.
//
// Every wait is bounded: connecting (name lookup, TCP and TLS set-up) by `connect_timeout_ms`,
// the rest of the exchange by `no_progress_timeout_ms`, the longest time without a byte of the
// response, and the whole request by `total_timeout_ms`, so a server that sends a byte now and
// then cannot hold the caller for long. The caller's cancellation flag is looked at while the
// request waits.
//
// HttpGet may be called from several threads at once; each call uses its own connection and
// returns only when that connection is closed.
#ifndef ZK_PLATFORM_HTTP_CLIENT_H_
#define ZK_PLATFORM_HTTP_CLIENT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zk::http {

// Why a request got no complete response. Any response that arrived whole is kNone, whatever
// its HTTP status: callers judge the status code themselves.
enum class HttpError {
  kNone,
  kBadUrl,     // the address cannot be used (syntax, or a scheme other than http and https)
  kConnect,    // name lookup, TCP connection or TLS set-up failed or took longer than allowed
  kTls,        // the server's certificate or host name did not verify
  kStalled,    // no byte of the response arrived for `no_progress_timeout_ms`
  kDeadline,   // the whole request took longer than `total_timeout_ms`
  kCancelled,  // the caller's cancellation flag was set
  kTooLarge,   // the body is (or is announced to be) longer than `max_body_bytes`
  kTransfer,   // the connection failed while the request or the response was under way
  kPlatform,   // the HTTP library itself could not be set up
};

// Outcome of a request. The text is for people (it names the address and the cause), not for
// parsing; it is empty on success.
struct [[nodiscard]] HttpStatus {
  HttpError error = HttpError::kNone;
  std::string text;

  bool ok() const { return error == HttpError::kNone; }
  static HttpStatus Ok() { return {}; }
};

struct HttpGetOptions {
  uint32_t connect_timeout_ms = 15000;
  uint32_t no_progress_timeout_ms = 30000;
  uint32_t total_timeout_ms = 300000;
  // Longest body accepted; a longer one fails with kTooLarge instead of being kept.
  size_t max_body_bytes = size_t{1} << 20;
  // When set (from any thread), the request is abandoned within about a second and fails with
  // kCancelled. Not owned; must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  int status = 0;  // the HTTP status code of the final response
  // Header fields of the final response, in the order received, names as the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;

  // Value of the first header field called `name`, compared without regard to case, with the
  // surrounding white space removed; empty when there is none.
  std::string Header(std::string_view name) const;
};

// Sends a GET for `url` (http:// or https://) and receives the whole response. On success
// *out holds it; on failure *out is left empty (status 0, no headers, no body).
HttpStatus HttpGet(const std::string& url, const HttpGetOptions& options, HttpResponse* out);

// The media type of a Content-Disposition value such as `form-data; name="file"`: the part before
// the parameters, lower-case and without surrounding white space ("form-data"). Empty when
// `value` is empty or the type is not a token or token/token.
std::string ContentDispositionMediaType(std::string_view value);

namespace detail {
// For the backends: the text of a failure the client itself decides (kStalled, kCancelled,
// kDeadline, kTooLarge), or empty for a failure the system reports, which the backend names.
std::string OwnErrorText(HttpError error, const HttpGetOptions& options);
}  // namespace detail

}  // namespace zk::http

#endif  // ZK_PLATFORM_HTTP_CLIENT_H_
