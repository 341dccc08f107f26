#include "download/download_url.h"

namespace zk::download {
namespace {

constexpr std::string_view kPlaceholder = "%v";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// A decimal number without sign or leading zero, at most `max`.
bool ParseDecimal(std::string_view s, unsigned max, unsigned* out) {
  if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return false;
  unsigned v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// A host name made of letters, digits, dots and hyphens (IPv4 addresses included).
bool IsPlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '.' && c != '-') return false;
  }
  return true;
}

UrlCheck Refuse(std::string reason, std::string_view url) {
  return {false, reason + ": " + std::string(url)};
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (IsUnreserved(c)) {
      out += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

bool BuildDownloadUrl(std::string_view format, std::string_view serial, unsigned hw,
                      std::string* out) {
  out->clear();
  size_t first = format.find(kPlaceholder);
  if (first == std::string_view::npos) return false;
  size_t second = format.find(kPlaceholder, first + kPlaceholder.size());
  if (second == std::string_view::npos) return false;
  if (format.find(kPlaceholder, second + kPlaceholder.size()) != std::string_view::npos) {
    return false;
  }
  std::string url(format.substr(0, first));
  url += UrlEncode(serial);
  url += format.substr(first + kPlaceholder.size(), second - first - kPlaceholder.size());
  url += std::to_string(hw);
  url += format.substr(second + kPlaceholder.size());
  *out = std::move(url);
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() == 9) {
    bool localhost = true;
    for (size_t i = 0; i < 9; ++i) localhost = localhost && Lower(host[i]) == "localhost"[i];
    if (localhost) return true;
  }
  unsigned parts[4] = {};
  for (int i = 0; i < 4; ++i) {
    size_t dot = host.find('.');
    if ((i < 3) == (dot == std::string_view::npos)) return false;
    if (!ParseDecimal(host.substr(0, dot), 255, &parts[i])) return false;
    host = i < 3 ? host.substr(dot + 1) : std::string_view();
  }
  return parts[0] == 127;
}

UrlCheck CheckDownloadUrl(std::string_view url) {
  for (char c : url) {
    if (c <= ' ' || c >= 0x7f)
      return Refuse("the address holds a space or a control character", url);
  }
  bool https = StartsWithIgnoringCase(url, "https://");
  if (!https && !StartsWithIgnoringCase(url, "http://")) {
    return Refuse("the address is neither http nor https", url);
  }
  std::string_view rest = url.substr(https ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) {
    return Refuse("the address holds a user name", url);
  }
  std::string_view host = authority;
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    unsigned port = 0;
    if (!ParseDecimal(authority.substr(colon + 1), 65535, &port) || port == 0) {
      return Refuse("the address has a bad port", url);
    }
  }
  if (!IsPlainHost(host)) return Refuse("the address has a bad host name", url);
  if (!https && !IsLoopbackHost(host)) {
    return Refuse("plain http is allowed only to this machine (localhost or 127.x.x.x)", url);
  }
  return {true, {}};
}

}  // namespace zk::download
