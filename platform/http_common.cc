// The parts of platform/http_client.h that are the same on every OS.
#include <string_view>

#include "platform/http_client.h"

namespace zk::http {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// A token character of a MIME header: printable ASCII other than space and the separators.
bool IsTokenChar(char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string DurationText(uint32_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::string detail::OwnErrorText(HttpError error, const HttpGetOptions& options) {
  switch (error) {
    case HttpError::kStalled:
      return "no data from the server for " + DurationText(options.no_progress_timeout_ms);
    case HttpError::kDeadline:
      return "no complete response within " + DurationText(options.total_timeout_ms);
    case HttpError::kCancelled:
      return "cancelled";
    case HttpError::kTooLarge:
      return "the response is longer than " + std::to_string(options.max_body_bytes) + " bytes";
    default:
      return {};
  }
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (EqualsIgnoringCase(field, name)) return std::string(Trim(value));
  }
  return {};
}

std::string ContentDispositionMediaType(std::string_view value) {
  std::string_view type = Trim(value.substr(0, value.find(';')));
  size_t slash = type.find('/');
  bool valid = slash == std::string_view::npos
                   ? IsToken(type)
                   : IsToken(type.substr(0, slash)) && IsToken(type.substr(slash + 1));
  if (!valid) return {};
  std::string lower(type);
  for (char& c : lower) c = Lower(c);
  return lower;
}

}  // namespace zk::http
