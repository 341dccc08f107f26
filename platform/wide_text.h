// UTF-8 <-> UTF-16 for the wide (W) functions of the Windows API: the program's texts and paths
// are UTF-8, Windows takes UTF-16. Windows only (wide_text_windows.cc).
#ifndef ZK_PLATFORM_WIDE_TEXT_H_
#define ZK_PLATFORM_WIDE_TEXT_H_

#include <cstddef>
#include <string>

namespace zk::wide_text {

// `text` as UTF-16 in *out. False when `text` is not valid UTF-8 (*out is then empty).
bool FromUtf8(const std::string& text, std::wstring* out);

// `text` as UTF-16, for what is shown or opened: bytes that are not UTF-8 become U+FFFD.
std::wstring ToUtf16(const std::string& text);

// `length` UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(const wchar_t* text, size_t length);
inline std::string ToUtf8(const std::wstring& text) { return ToUtf8(text.data(), text.size()); }

}  // namespace zk::wide_text

#endif  // ZK_PLATFORM_WIDE_TEXT_H_
