#include "tools/zkctl/socketcand.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zk::ctl::socketcand {

namespace {

// Commands of socketcand's BCM, control and ISO-TP modes, and its RTR and CAN FD sends: known,
// answered as not supported rather than as unknown.
constexpr std::string_view kUnsupportedWords[] = {
    "add",     "update", "delete",      "filter",     "muxfilter", "subscribe", "unsubscribe",
    "sendrtr", "fdsend", "controlmode", "statistics", "isotpmode", "isotpconf", "sendpdu",
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `max_digits` hexadecimal digits, nothing else.
bool ParseHex(std::string_view text, size_t max_digits, uint32_t* out) {
  if (text.empty() || text.size() > max_digits) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

Command Malformed(std::string error) {
  Command c;
  c.kind = CommandKind::kMalformed;
  c.error = std::move(error);
  return c;
}

// "send ID LEN DATA...": LEN is one digit 0 to 8 (socketcand reads it in decimal, python-can
// writes it in hexadecimal; both agree there), then exactly LEN bytes of 1 or 2 hex digits.
Command ParseSend(const std::vector<std::string_view>& w) {
  if (w.size() < 3) return Malformed("send needs an ID and a length");
  Command c;
  c.kind = CommandKind::kSend;
  uint32_t id = 0;
  if (!ParseHex(w[1], 8, &id)) return Malformed("CAN ID is not 1 to 8 hexadecimal digits");
  if (id > kMaxExtendedId) return Malformed("CAN ID above 1FFFFFFF");
  c.frame.id = id;
  c.frame.extended = w[1].size() == 8 || id > kMaxStandardId;
  if (w[2].size() != 1 || w[2][0] < '0' || w[2][0] > '8') {
    return Malformed("length is not 0 to 8");
  }
  c.frame.length = static_cast<uint8_t>(w[2][0] - '0');
  if (w.size() - 3 != c.frame.length) return Malformed("data bytes do not match the length");
  for (size_t i = 0; i < c.frame.length; ++i) {
    uint32_t b = 0;
    if (!ParseHex(w[3 + i], 2, &b)) return Malformed("data byte is not 1 or 2 hexadecimal digits");
    c.frame.data[i] = static_cast<uint8_t>(b);
  }
  return c;
}

Command NoArguments(const std::vector<std::string_view>& w, CommandKind kind) {
  if (w.size() != 1) return Malformed(std::string(w[0]) + " takes no arguments");
  Command c;
  c.kind = kind;
  return c;
}

}  // namespace

void ElementReader::Append(std::string_view bytes) {
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  buffer_.append(bytes);
}

ElementReader::Next ElementReader::Take(std::string* element) {
  if (skipping_) {
    size_t gt = buffer_.find('>', pos_);
    if (gt == std::string::npos) return Reset(Next::kNone);
    pos_ = gt + 1;
    skipping_ = false;
  }
  size_t start = buffer_.find('<', pos_);
  if (start == std::string::npos) return Reset(Next::kNone);
  pos_ = start;
  size_t end = buffer_.find('>', start);
  if (end == std::string::npos) {
    if (buffer_.size() - start <= kMaxElement) return Next::kNone;
    skipping_ = true;
    return Reset(Next::kTooLong);
  }
  pos_ = end + 1;
  if (end - start + 1 > kMaxElement) return Next::kTooLong;
  element->assign(buffer_, start, end - start + 1);
  return Next::kElement;
}

ElementReader::Next ElementReader::Reset(Next result) {
  buffer_.clear();
  pos_ = 0;
  return result;
}

Command ParseCommand(std::string_view element) {
  if (element.size() < 2 || element.front() != '<' || element.back() != '>') return {};
  std::vector<std::string_view> w = Words(element.substr(1, element.size() - 2));
  if (w.empty()) return {};
  if (w[0] == "send") return ParseSend(w);
  if (w[0] == "rawmode") return NoArguments(w, CommandKind::kRawMode);
  if (w[0] == "bcmmode") return NoArguments(w, CommandKind::kBcmMode);
  if (w[0] == "echo") return NoArguments(w, CommandKind::kEcho);
  if (w[0] == "open") {
    if (w.size() != 2 || w[1].size() > kMaxBusName) {
      return Malformed("open takes one bus name of at most 16 characters");
    }
    Command c;
    c.kind = CommandKind::kOpen;
    c.bus = std::string(w[1]);
    return c;
  }
  if (std::find(std::begin(kUnsupportedWords), std::end(kUnsupportedWords), w[0]) !=
      std::end(kUnsupportedWords)) {
    Command c;
    c.kind = CommandKind::kUnsupported;
    return c;
  }
  return {};
}

std::string FormatFrame(const CanFrame& frame, uint32_t timestamp_us) {
  char head[64];
  std::snprintf(head, sizeof(head),
                frame.extended ? "< frame %08X %u.%06u " : "< frame %03X %u.%06u ", frame.id,
                timestamp_us / 1000000, timestamp_us % 1000000);
  std::string text = head;
  AppendHexData(frame, &text);
  text += " >";
  return text;
}

std::string ErrorAnswer(std::string_view text) {
  std::string answer = "< error ";
  for (char c : text) answer += c == '<' || c == '>' ? '_' : c;
  answer += " >";
  return answer;
}

}  // namespace zk::ctl::socketcand
