// Feeds arbitrary bytes, in arbitrary pieces, to the socketcand command reader of zkctl serve and
// reads every element it yields; checks the reader's bounds and that every accepted send is a
// valid CAN frame that formats back to its own fields.
// Input: byte 0 is the piece size; the rest is what a client sends.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/zkctl/socketcand.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckCommand(const std::string& element) {
  using namespace zk::ctl::socketcand;
  Check(element.size() <= kMaxElement && element.front() == '<' && element.back() == '>');
  Command c = ParseCommand(element);
  Check((c.kind == CommandKind::kMalformed) == !c.error.empty());
  if (c.kind == CommandKind::kOpen) Check(!c.bus.empty() && c.bus.size() <= kMaxBusName);
  if (c.kind != CommandKind::kSend) return;
  Check(c.frame.length <= 8);
  Check(c.frame.extended ? c.frame.id <= kMaxExtendedId : c.frame.id <= kMaxStandardId);
  std::string text = FormatFrame(c.frame, 0);
  Check(text.size() == (c.frame.extended ? 28u : 23u) + 2u * c.frame.length);
  Check(ParseCommand(ErrorAnswer(element)).kind == CommandKind::kUnknown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zk::ctl::socketcand::ElementReader;
  if (size < 1) return 0;
  size_t piece = data[0] ? data[0] : 1;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  ElementReader reader;
  std::string element;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Append(stream.substr(at, piece));
    for (;;) {
      ElementReader::Next next = reader.Take(&element);
      if (next == ElementReader::Next::kNone) break;
      if (next == ElementReader::Next::kElement) CheckCommand(element);
    }
    Check(reader.pending() <= zk::ctl::socketcand::kMaxElement);
  }
  return 0;
}
