// The address of a firmware download: built from the configured address format and the
// adapter's serial-number text, and checked before anything is sent to it.
//
// Pure functions of their arguments; safe from any thread.
#ifndef ZK_DOWNLOAD_DOWNLOAD_URL_H_
#define ZK_DOWNLOAD_DOWNLOAD_URL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zk::download {

// The hardware number that every download request carries (hw=73).
inline constexpr unsigned kHardwareNumber = 73;

// Port of the update server that -local mode uses (served by `zksim --update-server`).
inline constexpr uint16_t kLocalUpdatePort = 42602;

// The address format of -local mode: plain http to this machine. "%v" marks the two places
// that BuildDownloadUrl fills, the serial-number text first and the hardware number second.
inline constexpr char kLocalUrlFormat[] = "http://localhost:42602/getbin.cgi?sn=%v&hw=%v";

// Percent-encodes every byte of `text` except the unreserved characters A-Z a-z 0-9 - . _ ~,
// so that the text stays one query value whatever it holds ("ZK 1&x" gives "ZK%201%26x").
std::string UrlEncode(std::string_view text);

// Fills the two "%v" of `format` with the URL-encoded `serial` and `hw` in decimal
// (sn=ZK1234&hw=73). Returns false, leaving *out empty, when `format` does not hold exactly two
// "%v".
[[nodiscard]] bool BuildDownloadUrl(std::string_view format, std::string_view serial, unsigned hw,
                                    std::string* out);

// True for "localhost" (any case) and for a dotted-decimal IPv4 address in 127.0.0.0/8
// (four decimal numbers 0 to 255, no signs or leading zeros).
bool IsLoopbackHost(std::string_view host);

// Whether a download may be sent to `url`. The text is for people and empty when allowed.
struct [[nodiscard]] UrlCheck {
  bool ok = false;
  std::string reason;
};

// Allows https to any host, and plain http only to a loopback host (IsLoopbackHost), which is
// what -local mode serves. Refuses every other scheme, an address with user information
// ("user@host"), one whose host is not a plain name or IPv4 address, a port outside 1 to 65535,
// and any character outside printable ASCII or a space.
UrlCheck CheckDownloadUrl(std::string_view url);

}  // namespace zk::download

#endif  // ZK_DOWNLOAD_DOWNLOAD_URL_H_
