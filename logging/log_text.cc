#include "logging/log_text.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "platform/local_time.h"

namespace zk::logging {
namespace detail {

void AppendSigned(std::string* out, long long value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

void AppendUnsigned(std::string* out, unsigned long long value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

void AppendFloat(std::string* out, double value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out->append(buf, end);
}

void AppendPointer(std::string* out, const void* pointer) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, reinterpret_cast<uintptr_t>(pointer), 16);
  out->append("0x");
  out->append(buf, end);
}

}  // namespace detail

std::string FormatV(const char* format, std::va_list args) {
  char small[256];
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (n < 0) {
    // An invalid format: there is nothing sensible to show but the format itself.
    out = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

void AppendIndented(std::string_view text, std::string* out) {
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    out->append(text.substr(start, lf + 1 - start));
    out->push_back(' ');
    start = lf + 1;
  }
  out->append(text.substr(start));
}

bool LocalTime(std::time_t t, std::tm* out) { return calendar::LocalTime(t, out); }

namespace {

// strftime of one pattern piece. strftime reports 0 both for an empty result and for a buffer
// too small, so the buffer grows a few times before the result is taken as empty.
std::string StrFTime(const std::string& pattern, const std::tm& tm) {
  if (pattern.empty()) return {};
  std::string out(64 + 2 * pattern.size(), '\0');
  for (int tries = 0; tries < 4; ++tries) {
    size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);
  }
  return {};
}

}  // namespace

TimeFormat::TimeFormat(std::string_view pattern) {
  std::string current;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      current.push_back(c);
      continue;
    }
    char next = pattern[i + 1];
    int digits = 0;
    size_t length = 0;  // characters after '%' that make up a fraction conversion
    if (next == 'f') {
      digits = 6;
      length = 1;
    } else if (next >= '1' && next <= '9' && i + 2 < pattern.size() && pattern[i + 2] == 'f') {
      digits = next - '0';
      length = 2;
    }
    if (digits == 0) {  // a strftime conversion (or %%), kept whole
      current.push_back(c);
      current.push_back(next);
      ++i;
      continue;
    }
    if (!current.empty()) pieces_.push_back({0, std::move(current)});
    current.clear();
    pieces_.push_back({digits, {}});
    i += length;
  }
  if (!current.empty()) pieces_.push_back({0, std::move(current)});
  cached_text_.resize(pieces_.size());
}

void TimeFormat::AppendTo(std::chrono::system_clock::time_point t, std::string* out) {
  using std::chrono::floor;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  auto whole = floor<seconds>(t);
  std::time_t second = static_cast<std::time_t>(whole.time_since_epoch().count());
  if (!cache_valid_ || second != cached_second_) {
    std::tm tm;
    LocalTime(second, &tm);
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (pieces_[i].fraction_digits == 0) cached_text_[i] = StrFTime(pieces_[i].strftime, tm);
    }
    cached_second_ = second;
    cache_valid_ = true;
  }
  auto fraction = static_cast<uint64_t>(std::chrono::duration_cast<nanoseconds>(t - whole).count());
  for (size_t i = 0; i < pieces_.size(); ++i) {
    int digits = pieces_[i].fraction_digits;
    if (digits == 0) {
      out->append(cached_text_[i]);
      continue;
    }
    char buf[9];
    uint64_t value = fraction;
    for (int d = digits; d < 9; ++d) value /= 10;
    for (int d = digits - 1; d >= 0; --d) {
      buf[d] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out->append(buf, static_cast<size_t>(digits));
  }
}

std::string LogFileName(std::chrono::system_clock::time_point t) {
  TimeFormat name("%Y%m%d%H%M%S07.loglv");
  return name.Format(t);
}

}  // namespace zk::logging
