// libcurl backend of platform/http_client.h (Linux).
//
// One easy handle per call. libcurl calls the header, body and progress functions below on the
// calling thread; the progress function is where the no-progress limit, the overall deadline
// and the cancellation flag are looked at (libcurl calls it at least about once a second, also
// while nothing arrives).
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/http_client.h"

namespace zk::http {
namespace {

using Clock = std::chrono::steady_clock;

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const HttpGetOptions* options = nullptr;
  HttpResponse response;
  Clock::time_point started;
  Clock::time_point last_progress;
  HttpError abort_reason = HttpError::kNone;  // set by a callback that stopped the transfer
};

std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_progress = Clock::now();
  std::string_view line = TrimLineEnd(std::string_view(data, size * count));
  auto& headers = t->response.headers;
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim response or a redirect): keep only its fields.
    headers.clear();
    t->response.body.clear();
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!headers.empty()) headers.back().second.append(line);  // folded continuation line
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_progress = Clock::now();
  size_t n = size * count;
  auto& body = t->response.body;
  if (n > t->options->max_body_bytes - body.size()) {
    t->abort_reason = HttpError::kTooLarge;
    return 0;  // any count other than n stops the transfer
  }
  body.insert(body.end(), data, data + n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const HttpGetOptions& o = *t->options;
  if (o.cancel != nullptr && o.cancel->load()) {
    t->abort_reason = HttpError::kCancelled;
    return 1;
  }
  Clock::time_point now = Clock::now();
  if (now - t->last_progress > std::chrono::milliseconds(o.no_progress_timeout_ms)) {
    t->abort_reason = HttpError::kStalled;
    return 1;
  }
  if (now - t->started > std::chrono::milliseconds(o.total_timeout_ms)) {
    t->abort_reason = HttpError::kDeadline;
    return 1;
  }
  return 0;
}

HttpError ErrorOf(CURLcode code, HttpError abort_reason) {
  if (abort_reason != HttpError::kNone) return abort_reason;
  switch (code) {
    case CURLE_OK:
      return HttpError::kNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::kBadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // only the connection set-up has a time limit here
    case CURLE_SSL_CONNECT_ERROR:
      return HttpError::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpError::kTls;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::kTooLarge;
    default:
      return HttpError::kTransfer;
  }
}

std::string ErrorText(HttpError error, CURLcode code, const char* message,
                      const HttpGetOptions& o) {
  std::string own = detail::OwnErrorText(error, o);
  if (!own.empty()) return own;
  return message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(code));
}

bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Sets the options of one GET; false when libcurl refuses one of them.
bool Configure(CURL* curl, const std::string& url, Transfer* t, char* error_buffer) {
  const HttpGetOptions& o = *t->options;
  bool https = url.starts_with("https://");
  bool ok = curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_FOLLOWLOCATION, https ? 1L : 0L);
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout_ms));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body_bytes));
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(t));
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(t));
  set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(t));
  set(CURLOPT_NOPROGRESS, 0L);
  return ok;
}

}  // namespace

HttpStatus HttpGet(const std::string& url, const HttpGetOptions& options, HttpResponse* out) {
  *out = HttpResponse{};
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return {HttpError::kBadUrl, "GET " + url + ": not an http or https address"};
  }
  if (!GlobalInit()) return {HttpError::kPlatform, "GET " + url + ": libcurl cannot start"};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return {HttpError::kPlatform, "GET " + url + ": libcurl cannot start"};

  Transfer t;
  t.options = &options;
  t.started = t.last_progress = Clock::now();
  char error_buffer[CURL_ERROR_SIZE] = {};
  if (!Configure(curl.get(), url, &t, error_buffer)) {
    return {HttpError::kPlatform, "GET " + url + ": libcurl refuses an option"};
  }
  CURLcode code = curl_easy_perform(curl.get());
  HttpError error = ErrorOf(code, t.abort_reason);
  if (error != HttpError::kNone) {
    return {error, "GET " + url + ": " + ErrorText(error, code, error_buffer, options)};
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  *out = std::move(t.response);
  return HttpStatus::Ok();
}

}  // namespace zk::http
