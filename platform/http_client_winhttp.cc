// WinHTTP backend of platform/http_client.h (Windows).
//
// One session, connection and request handle per call, used synchronously on the calling
// thread. WinHTTP's own time-outs bound the waits: name lookup, connection and sending the
// request (with the TLS set-up) by `connect_timeout_ms`, and every receive by
// `no_progress_timeout_ms`. A watcher thread looks at the caller's cancellation flag and the
// overall deadline (`total_timeout_ms`) ten times a second and closes the request handle when
// either has come, which on Windows makes the blocked WinHTTP call return at once. (Wine's WinHTTP
// finishes the blocked call first, so there a cancellation takes effect only at the no-progress
// limit.)
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/http_client.h"

namespace zk::http {
namespace {

// Owns one WinHTTP handle.
class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Close() { Reset(nullptr); }
  void Reset(HINTERNET h) {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = h;
  }
  // Forgets the handle without closing it (someone else has closed it).
  void Release() { h_ = nullptr; }

 private:
  HINTERNET h_;
};

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int size = static_cast<int>(w.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), size, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), size, s.data(), n, nullptr, nullptr);
  return s;
}

// The system's text for a WinHTTP or Windows error number.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), error, 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n > 0 ? Narrow(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = "WinHTTP error";
  return s + " (" + std::to_string(error) + ")";
}

// Closes the request handle from a thread of its own once the cancellation flag (may be null)
// is set or the deadline has passed.
class CancelWatch {
 public:
  CancelWatch(const std::atomic<bool>* flag, std::chrono::milliseconds limit, HINTERNET request)
      : flag_(flag),
        deadline_(std::chrono::steady_clock::now() + limit),
        request_(request),
        thread_([this] { Run(); }) {}
  ~CancelWatch() { Stop(); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Ends the watch; afterwards fired() tells why the request handle was closed here (kNone: it
  // was not).
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  HttpError fired() const { return fired_.load(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!done_) {
      HttpError reason = HttpError::kNone;
      if (flag_ != nullptr && flag_->load()) reason = HttpError::kCancelled;
      if (std::chrono::steady_clock::now() > deadline_) reason = HttpError::kDeadline;
      if (reason != HttpError::kNone) {
        fired_ = reason;
        lock.unlock();
        WinHttpCloseHandle(request_);
        return;
      }
      cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  const std::atomic<bool>* flag_;
  const std::chrono::steady_clock::time_point deadline_;
  HINTERNET request_;
  std::mutex mu_;  // guards done_
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<HttpError> fired_{HttpError::kNone};
  std::thread thread_;  // last: it starts once everything above is set
};

// What the address is made of, as WinHTTP takes it.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
  bool secure = false;
};

bool Crack(const std::string& url, Target* out) {
  std::wstring wide = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  out->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out->host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out->port = parts.nPort;
  out->path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr)
    out->path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out->path.empty()) out->path = L"/";
  return !out->host.empty();
}

// Splits raw "Name: value" lines (the status line first) into header fields.
void ParseHeaders(std::string_view raw, HttpResponse* out) {
  bool first = true;
  while (!raw.empty()) {
    size_t end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first || line.empty()) {
      first = false;
      continue;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !out->headers.empty()) {
      out->headers.back().second.append(line);
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      out->headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(line.substr(colon + 1)));
    }
  }
}

bool ReadHeaders(HINTERNET request, HttpResponse* out) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  out->status = static_cast<int>(status);
  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  raw.resize(size / sizeof(wchar_t));
  ParseHeaders(Narrow(raw), out);
  return true;
}

// The announced body length, when the server announced one.
bool AnnouncedLength(HINTERNET request, DWORD* length) {
  DWORD size = sizeof(*length);
  return WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                             WINHTTP_NO_HEADER_INDEX) != FALSE;
}

// Runs the request on handles already open; the caller maps a failure to an HttpStatus.
// *phase tells which step failed: 0 sending (connection set-up), 1 receiving.
HttpError Exchange(HINTERNET request, const HttpGetOptions& o, HttpResponse* out, DWORD* error,
                   int* phase) {
  *phase = 0;
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                          0)) {
    *error = GetLastError();
    return HttpError::kTransfer;
  }
  *phase = 1;
  if (!WinHttpReceiveResponse(request, nullptr) || !ReadHeaders(request, out)) {
    *error = GetLastError();
    return HttpError::kTransfer;
  }
  DWORD announced = 0;
  if (AnnouncedLength(request, &announced) && announced > o.max_body_bytes) {
    return HttpError::kTooLarge;
  }
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    DWORD n = 0;
    if (!WinHttpReadData(request, chunk.data(), static_cast<DWORD>(chunk.size()), &n)) {
      *error = GetLastError();
      return HttpError::kTransfer;
    }
    if (n == 0) return HttpError::kNone;
    if (n > o.max_body_bytes - out->body.size()) return HttpError::kTooLarge;
    out->body.insert(out->body.end(), chunk.data(), chunk.data() + n);
  }
}

HttpError ErrorOf(DWORD error, int phase) {
  switch (error) {
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return HttpError::kBadUrl;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return HttpError::kTls;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP reports for a receive time-out
      return phase == 0 ? HttpError::kConnect : HttpError::kStalled;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return HttpError::kConnect;
    default:
      return phase == 0 ? HttpError::kConnect : HttpError::kTransfer;
  }
}

std::string ErrorText(HttpError e, DWORD error, const HttpGetOptions& o) {
  std::string own = detail::OwnErrorText(e, o);
  return own.empty() ? SystemText(error) : own;
}

// Opens the session, connection and request handles for `target`.
bool Open(const Target& target, const HttpGetOptions& o, Handle* session, Handle* connection,
          Handle* request) {
  session->Reset(WinHttpOpen(L"zentrik", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!*session) return false;
  int connect_ms = static_cast<int>(o.connect_timeout_ms);
  int receive_ms = static_cast<int>(o.no_progress_timeout_ms);
  if (!WinHttpSetTimeouts(session->get(), connect_ms, connect_ms, connect_ms, receive_ms)) {
    return false;
  }
  connection->Reset(WinHttpConnect(session->get(), target.host.c_str(), target.port, 0));
  if (!*connection) return false;
  DWORD flags = target.secure ? WINHTTP_FLAG_SECURE : 0;
  request->Reset(WinHttpOpenRequest(connection->get(), L"GET", target.path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!*request) return false;
  // Redirects: from https only to https; plain http follows none.
  DWORD policy = target.secure ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                               : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD max_redirects = 5;
  return WinHttpSetOption(request->get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy,
                          sizeof(policy)) &&
         WinHttpSetOption(request->get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS,
                          &max_redirects, sizeof(max_redirects));
}

}  // namespace

HttpStatus HttpGet(const std::string& url, const HttpGetOptions& options, HttpResponse* out) {
  *out = HttpResponse{};
  std::string prefix = "GET " + url + ": ";
  Target target;
  if (!Crack(url, &target)) return {HttpError::kBadUrl, prefix + "not an http or https address"};
  if (options.cancel != nullptr && options.cancel->load()) {
    return {HttpError::kCancelled, prefix + "cancelled"};
  }
  Handle session, connection, request;
  if (!Open(target, options, &session, &connection, &request)) {
    DWORD error = GetLastError();
    return {HttpError::kPlatform, prefix + SystemText(error)};
  }
  HttpResponse response;
  DWORD error = 0;
  int phase = 0;
  HttpError e;
  {
    CancelWatch watch(options.cancel, std::chrono::milliseconds(options.total_timeout_ms),
                      request.get());
    e = Exchange(request.get(), options, &response, &error, &phase);
    watch.Stop();
    if (watch.fired() != HttpError::kNone) {
      request.Release();
      e = watch.fired();
    }
  }
  if (e == HttpError::kTransfer) e = ErrorOf(error, phase);
  if (e != HttpError::kNone) return {e, prefix + ErrorText(e, error, options)};
  *out = std::move(response);
  return HttpStatus::Ok();
}

}  // namespace zk::http
