// The tests' one hex printer: byte vectors in failure messages as upper-case hexadecimal, two
// digits per byte and a blank between bytes ("55 49 03 20"). GoogleTest prints a byte vector as
// characters, and its printer cannot be replaced for std::vector<uint8_t> (a PrintTo would have
// to live in namespace std to be found), so byte comparisons append `<< Hex(...)`.
#ifndef ZK_TESTS_HEX_H_
#define ZK_TESTS_HEX_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zk::testing {

inline std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Several byte vectors, each in brackets: "[01 00] [02]".
inline std::string Hex(const std::vector<std::vector<uint8_t>>& frames) {
  std::string out;
  for (const std::vector<uint8_t>& f : frames) {
    if (!out.empty()) out.push_back(' ');
    out += "[" + Hex(f) + "]";
  }
  return out;
}

}  // namespace zk::testing

#endif  // ZK_TESTS_HEX_H_
