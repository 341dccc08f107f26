// A few checks for the Windows test programs, which run under Wine without GoogleTest.
//
//   int main(int argc, char** argv) {
//     zk::wine::Run("SomeBehaviour", [&] { ZK_CHECK_EQ(Compute(), 42); });
//     return zk::wine::Finish();
//   }
//
// ZK_CHECK and ZK_CHECK_EQ record a failure with its place and go on; ZK_REQUIRE and
// ZK_REQUIRE_EQ also leave the current test. Finish() prints "N passed, N failed" (tests, not
// checks) as the program's last line and returns the exit status: 0 only when nothing failed.
#ifndef ZK_TESTS_WINDOWS_WINE_CHECK_H_
#define ZK_TESTS_WINDOWS_WINE_CHECK_H_

#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>

namespace zk::wine {

struct Tally {
  int passed = 0;
  int failed = 0;
  bool current_failed = false;
};

inline Tally& tally() {
  static Tally t;
  return t;
}

template <class T>
std::string Show(const T& value) {
  std::ostringstream out;
  if constexpr (std::is_enum_v<T>) {
    out << static_cast<long long>(value);
  } else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char>) {
    out << static_cast<int>(value);
  } else {
    out << value;
  }
  return out.str();
}

inline bool Record(bool ok, const char* file, int line, const std::string& what) {
  if (!ok) {
    std::printf("%s:%d: check failed: %s\n", file, line, what.c_str());
    std::fflush(stdout);
    tally().current_failed = true;
  }
  return ok;
}

template <class A, class B>
bool CheckEq(const A& actual, const B& expected, const char* actual_text, const char* expected_text,
             const char* file, int line) {
  bool ok = actual == expected;
  if (ok) return true;
  return Record(false, file, line,
                std::string(actual_text) + " == " + expected_text + " (actual " + Show(actual) +
                    ", expected " + Show(expected) + ")");
}

// Runs one test; an exception that escapes it counts as a failure.
inline void Run(const char* name, const std::function<void()>& test) {
  std::printf("[ RUN    ] %s\n", name);
  std::fflush(stdout);
  tally().current_failed = false;
  try {
    test();
  } catch (const std::exception& e) {
    Record(false, __FILE__, __LINE__, std::string("exception: ") + e.what());
  }
  bool failed = tally().current_failed;
  (failed ? tally().failed : tally().passed)++;
  std::printf("[ %s ] %s\n", failed ? "FAILED" : "    OK", name);
  std::fflush(stdout);
}

inline int Finish() {
  std::printf("%d passed, %d failed\n", tally().passed, tally().failed);
  std::fflush(stdout);
  return tally().failed == 0 && tally().passed > 0 ? 0 : 1;
}

}  // namespace zk::wine

#define ZK_CHECK(cond) ::zk::wine::Record(static_cast<bool>(cond), __FILE__, __LINE__, #cond)
#define ZK_CHECK_EQ(actual, expected) \
  ::zk::wine::CheckEq((actual), (expected), #actual, #expected, __FILE__, __LINE__)
#define ZK_REQUIRE(cond) \
  if (!ZK_CHECK(cond)) { \
    return;              \
  } else                 \
    static_cast<void>(0)
#define ZK_REQUIRE_EQ(actual, expected) \
  if (!ZK_CHECK_EQ(actual, expected)) { \
    return;                             \
  } else                                \
    static_cast<void>(0)

#endif  // ZK_TESTS_WINDOWS_WINE_CHECK_H_
