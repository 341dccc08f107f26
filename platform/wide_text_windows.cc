#include <windows.h>

#include "platform/wide_text.h"

namespace zk::wide_text {

namespace {

// `text` as UTF-16 in *out with MultiByteToWideChar's `flags`; false (and *out empty) when it
// fails, as with MB_ERR_INVALID_CHARS on bytes that are not UTF-8.
bool Convert(const std::string& text, DWORD flags, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  int size =
      MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return false;
  out->resize(static_cast<size_t>(size));
  if (MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out->data(),
                          size) == size) {
    return true;
  }
  out->clear();
  return false;
}

}  // namespace

bool FromUtf8(const std::string& text, std::wstring* out) {
  return Convert(text, MB_ERR_INVALID_CHARS, out);
}

std::wstring ToUtf16(const std::string& text) {
  std::wstring out;
  Convert(text, 0, &out);
  return out;
}

std::string ToUtf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                      nullptr);
  return out;
}

}  // namespace zk::wide_text
