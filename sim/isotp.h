// ISO 15765-2 transport (normal addressing) for the simulated bus: splitting a message into
// single, first and consecutive frames, and putting received frames back together.
// Both the adapter's channels and the simulated ECUs use it.
#ifndef ZK_SIM_ISOTP_H_
#define ZK_SIM_ISOTP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zk::sim::isotp {

inline constexpr size_t kMaxMessage = 4095;
inline constexpr uint8_t kPadByte = 0xAA;

using Frame = std::vector<uint8_t>;  // CAN data field, 1..8 bytes

// Flow control frame "clear to send" with block size and separation time.
Frame FlowControl(uint8_t block_size, uint8_t st_min, bool pad);

// Sends one message: the first frame at once, consecutive frames as flow control allows.
class Sender {
 public:
  // Starts sending `payload` (1..4095 bytes). Returns the first frame (single or first frame).
  Frame Start(std::span<const uint8_t> payload, bool pad);
  // True while consecutive frames remain to be sent after a flow control.
  bool waiting() const { return waiting_; }
  // Handles a flow control frame; returns the consecutive frames it allows (a whole block).
  std::vector<Frame> OnFlowControl(std::span<const uint8_t> fc);

 private:
  std::vector<uint8_t> payload_;
  size_t sent_ = 0;
  uint8_t sequence_ = 1;
  bool waiting_ = false;
  bool pad_ = false;
};

// Puts received frames back together.
class Receiver {
 public:
  enum class Event {
    kNone,        // frame ignored (not a data frame, or out of sequence)
    kFirstFrame,  // a first frame started a message: answer with flow control
    kInProgress,  // a consecutive frame was taken
    kBlockEnd,    // a consecutive frame ended a block: answer with flow control again
    kComplete,    // message() holds a complete message
  };

  // Block size this receiver announces in its flow control (0: no blocks).
  void SetBlockSize(uint8_t block_size) { block_size_ = block_size; }
  Event OnFrame(std::span<const uint8_t> frame);
  const std::vector<uint8_t>& message() const { return message_; }

 private:
  std::vector<uint8_t> message_;
  size_t expected_ = 0;
  uint8_t sequence_ = 1;
  bool active_ = false;
  uint8_t block_size_ = 0;
  uint8_t in_block_ = 0;  // consecutive frames since the last flow control
};

// Whether a frame is a flow control frame.
inline bool IsFlowControl(std::span<const uint8_t> f) { return !f.empty() && (f[0] >> 4) == 3; }

}  // namespace zk::sim::isotp

#endif  // ZK_SIM_ISOTP_H_
