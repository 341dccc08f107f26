// Text helpers of the logger: the default text form of values, printf formatting, the
// indentation of continuation lines, the time prefix of a line and the log file name.
//
// Everything here is free of shared state except `TimeFormat`, which one thread uses at a time.
#ifndef ZK_LOGGING_LOG_TEXT_H_
#define ZK_LOGGING_LOG_TEXT_H_

#include <chrono>
#include <concepts>
#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#define ZK_LOG_PRINTF(format_index, first_value) \
  __attribute__((format(printf, format_index, first_value)))
#else
#define ZK_LOG_PRINTF(format_index, first_value)
#endif

namespace zk::logging {

// --- Default text form of values ---------------------------------------------------------------

namespace detail {
void AppendSigned(std::string* out, long long value);
void AppendUnsigned(std::string* out, unsigned long long value);
void AppendFloat(std::string* out, double value);
void AppendPointer(std::string* out, const void* pointer);

template <typename>
inline constexpr bool kAlwaysFalse = false;

template <typename T>
concept HasPrint = requires(const T& value) {
  { value.Print() } -> std::convertible_to<std::string>;
};
template <typename T>
concept Streamable = requires(std::ostream& os, const T& value) {
  os << value;
};

template <typename T>
using Plain = std::remove_cvref_t<T>;
template <typename T>
inline constexpr bool kIsCharPointer = std::is_pointer_v<std::decay_t<T>>&&
    std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>, char>;
}  // namespace detail

// Whether a value of type T counts as text when values are joined (see `SpacedText`).
template <typename T>
inline constexpr bool kIsText = std::is_same_v<detail::Plain<T>, char> ||
                                std::is_convertible_v<const detail::Plain<T>&, std::string_view>;

// Appends the default text form of `value`: text as it is (a null char pointer as <nil>), a char
// as that character, bool as true or false, integers in decimal, floating-point numbers in the
// shortest form that reads back to the same value, error codes as their message, records by
// their `Print`, enumerations as their number, other pointers as 0x and hexadecimal digits,
// anything else through its stream output operator.
template <typename T>
void AppendText(std::string* out, const T& value) {
  using U = detail::Plain<T>;
  if constexpr (std::is_same_v<U, bool>) {
    out->append(value ? "true" : "false");
  } else if constexpr (std::is_same_v<U, char>) {
    out->push_back(value);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    out->append("<nil>");
  } else if constexpr (detail::kIsCharPointer<U>) {
    const char* text = value;
    out->append(text != nullptr ? text : "<nil>");
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    out->append(std::string_view(value));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    detail::AppendSigned(out, value);
  } else if constexpr (std::is_integral_v<U>) {
    detail::AppendUnsigned(out, value);
  } else if constexpr (std::is_floating_point_v<U>) {
    detail::AppendFloat(out, static_cast<double>(value));
  } else if constexpr (std::is_same_v<U, std::error_code>) {
    out->append(value.message());
  } else if constexpr (detail::HasPrint<U>) {
    out->append(value.Print());
  } else if constexpr (std::is_enum_v<U>) {
    AppendText(out, static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_pointer_v<U>) {
    detail::AppendPointer(out, static_cast<const void*>(value));
  } else if constexpr (detail::Streamable<U>) {
    std::ostringstream os;
    os << value;
    out->append(os.str());
  } else {
    static_assert(detail::kAlwaysFalse<U>, "no text form for this type");
  }
}

// The values' text forms, concatenated without separators ("INFO" records).
template <typename... Ts>
std::string ConcatText(const Ts&... values) {
  std::string out;
  (AppendText(&out, values), ...);
  return out;
}

// Each value's text form followed by a line feed, concatenated ("PANIC" records of `Error`).
template <typename... Ts>
std::string ConcatLines(const Ts&... values) {
  std::string out;
  ((AppendText(&out, values), out.push_back('\n')), ...);
  return out;
}

// The values' text forms with a blank between two neighbours of which neither is text
// (1, 2 give "1 2"; "a", 1 give "a1").
template <typename... Ts>
std::string SpacedText(const Ts&... values) {
  std::string out;
  bool previous_is_text = true;  // no blank before the first value
  auto add = [&]<typename T>(const T& value) {
    if (!previous_is_text && !kIsText<T>) out.push_back(' ');
    AppendText(&out, value);
    previous_is_text = kIsText<T>;
  };
  (add(values), ...);
  return out;
}

// printf formatting into a string.
std::string FormatV(const char* format, std::va_list args);
std::string Format(const char* format, ...) ZK_LOG_PRINTF(1, 2);

// --- Lines --------------------------------------------------------------------------------------

// Appends `text` with one blank after every line feed, so continuation lines are indented.
void AppendIndented(std::string_view text, std::string* out);

// --- Time ---------------------------------------------------------------------------------------

// The local time of `t`; false when the platform cannot convert it (then *out is zeroed).
bool LocalTime(std::time_t t, std::tm* out);

// Pattern of the time prefix when the owner sets none: 14:03:07.2517.
inline constexpr const char* kDefaultHeaderFormat = "%H:%M:%S.%4f";

// Renders time points in local time by a pattern: the conversions of strftime, plus %Nf
// (N from 1 to 9) for N digits of the fraction of a second, truncated, and %f for six digits.
// Not thread-safe: it keeps the text of the last second it rendered.
class TimeFormat {
 public:
  explicit TimeFormat(std::string_view pattern);

  void AppendTo(std::chrono::system_clock::time_point t, std::string* out);
  std::string Format(std::chrono::system_clock::time_point t) {
    std::string out;
    AppendTo(t, &out);
    return out;
  }

 private:
  struct Piece {
    int fraction_digits = 0;  // 0: `strftime` holds a strftime pattern; else a fraction
    std::string strftime;
  };
  std::vector<Piece> pieces_;
  std::time_t cached_second_ = -1;
  bool cache_valid_ = false;
  std::vector<std::string> cached_text_;  // one per piece, for `cached_second_`
};

// Name of a log file opened at `t`: local year, month, day, hour, minute and second as
// fourteen digits, then "07", then ".loglv" (e.g. 2024030514030707.loglv).
std::string LogFileName(std::chrono::system_clock::time_point t);

}  // namespace zk::logging

#endif  // ZK_LOGGING_LOG_TEXT_H_
