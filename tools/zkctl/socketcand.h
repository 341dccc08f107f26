// The text protocol of socketcand (CAN over TCP) as zkctl serve speaks it: splitting the byte
// stream a client sends into commands "< ... >", reading a command, and writing the server's
// frames and answers.
//
// Wire form: every command and answer is one element "< word args... >" in ASCII, words separated
// by spaces; elements follow each other without a separator. Numbers in frames are hexadecimal.
// A CAN ID is written with 3 digits (11-bit) or 8 digits (29-bit); a client's send names a 29-bit
// ID by writing 8 digits or a value above 0x7FF.
//
// Pure functions and a value type: no I/O, no threads; safe from any thread on distinct objects.
#ifndef ZK_TOOLS_ZKCTL_SOCKETCAND_H_
#define ZK_TOOLS_ZKCTL_SOCKETCAND_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/zkctl/can_frame.h"

namespace zk::ctl::socketcand {

// The longest element a client may send, '<' and '>' included. socketcand's longest command
// (a mux filter of 257 frames) is far longer, but none we accept comes near this.
inline constexpr size_t kMaxElement = 256;
// The longest bus name `open` accepts.
inline constexpr size_t kMaxBusName = 16;

inline constexpr uint32_t kMaxStandardId = 0x7FF;
inline constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;

// Splits a client's byte stream into elements. Bytes outside an element (between '>' and the
// next '<') are skipped, as socketcand does.
class ElementReader {
 public:
  enum class Next {
    kNone,     // no complete element yet
    kElement,  // *element holds one, from '<' to '>'
    kTooLong,  // an element grew beyond kMaxElement without '>': it was dropped, up to the
               // next '<'
  };

  void Append(std::string_view bytes);
  // Call until it answers kNone after each Append.
  Next Take(std::string* element);
  // Bytes kept for an element not complete yet; at most kMaxElement once Take answered kNone.
  size_t pending() const { return buffer_.size() - pos_; }

 private:
  Next Reset(Next result);

  std::string buffer_;
  size_t pos_ = 0;         // buffer_ before pos_ is consumed
  bool skipping_ = false;  // dropping the rest of an overlong element, up to its '>'
};

enum class CommandKind {
  kOpen,         // bus names the bus
  kRawMode,      // every frame from now on
  kBcmMode,      // back to no frames
  kEcho,         // answered by itself
  kSend,         // frame holds the frame to send
  kUnsupported,  // a socketcand command this server does not carry out (BCM jobs, ISO-TP, ...)
  kMalformed,    // a known command with wrong arguments; error says what is wrong
  kUnknown,      // not a socketcand command
};

struct Command {
  CommandKind kind = CommandKind::kUnknown;
  std::string bus;    // kOpen
  CanFrame frame;     // kSend
  std::string error;  // kMalformed: the reason, for the error answer
};

// Reads one element as ElementReader returns it ("< ... >").
Command ParseCommand(std::string_view element);

// "< frame ID SECONDS.MICROS DATA >": the data as one run of hexadecimal digit pairs (empty for
// no data), the time stamp in microseconds.
std::string FormatFrame(const CanFrame& frame, uint32_t timestamp_us);

// "< error TEXT >"; '<' and '>' in `text` are replaced so that the element stays one.
std::string ErrorAnswer(std::string_view text);

inline constexpr std::string_view kHi = "< hi >";
inline constexpr std::string_view kOk = "< ok >";
inline constexpr std::string_view kEchoAnswer = "< echo >";

}  // namespace zk::ctl::socketcand

#endif  // ZK_TOOLS_ZKCTL_SOCKETCAND_H_
