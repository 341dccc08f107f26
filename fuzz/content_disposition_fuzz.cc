// Feeds arbitrary header values to the Content-Disposition media-type parser and checks what
// it returns: empty, or a lower-case token (or token/token) that the value starts with, after
// white space, ignoring case; the parse is stable on its own result.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  std::string type = zk::http::ContentDispositionMediaType(value);
  if (type.empty()) return 0;
  size_t slashes = 0;
  for (char c : type) {
    Check(c > ' ' && c < 0x7f && c == Lower(c));
    Check(std::string_view("()<>@,;:\\\"[]?=").find(c) == std::string_view::npos);
    slashes += c == '/';
  }
  Check(slashes <= 1 && type.front() != '/' && type.back() != '/');
  size_t start = value.find_first_not_of(" \t\r\n");
  Check(start != std::string_view::npos && value.size() - start >= type.size());
  for (size_t i = 0; i < type.size(); ++i) Check(Lower(value[start + i]) == type[i]);
  Check(zk::http::ContentDispositionMediaType(type) == type);
  return 0;
}
