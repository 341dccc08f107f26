// One J2534 call on an open device, as the message and ioctl operations make it: the device's
// lock held from the first check to the last trace entry, the call's request line, its
// exchanges and the trace entries that report it.
//
// Entries: "<I|W|E> <tag> <request line> > ...". Whether the call traces is decided once, when it
// begins: an entry is written whole (request line included) or not at all, also when another
// thread starts or stops the trace meanwhile. The request line and dumps (DumpText) are composed
// only when the call traces; callers guard costly arguments with `tracing()`.
//
// Not thread-safe; one per call, on the caller's thread.
#ifndef ZK_DRIVER_DEVICE_CALL_H_
#define ZK_DRIVER_DEVICE_CALL_H_

#include <cstdint>
#include <span>
#include <string>

#include "driver/pt_device.h"
#include "driver/trace.h"

namespace zk::driver {

// The status text of a reply that cannot be right (too short for what the call reads from it,
// or inconsistent with the request); the call then returns ERR_FAILED.
inline constexpr char kMalformedReply[] = "malformed reply";

class DeviceCall {
 public:
  // Blocks until the device is free, then holds it until destroyed.
  explicit DeviceCall(PtDevice& device);

  // Whether this call writes its entries (decided when it began).
  bool tracing() const { return tracing_; }
  // Writes one entry (printf conventions) when the call traces.
  void Print(const char* format, ...) ZK_PRINTF_FORMAT(2, 3);
  const char* tag() const { return session_.tag().c_str(); }
  // The device's status text: what "err :%s" shows.
  const char* error() const { return session_.status_text().c_str(); }
  const char* request() const { return request_.c_str(); }
  // Milliseconds spent in this call's exchanges so far.
  int ms() const { return static_cast<int>(elapsed_ms_); }
  uint32_t exchange_timeout_ms() const { return session_.exchange_timeout_ms(); }

  // Composes the request line (printf conventions) when tracing.
  void Request(const char* format, ...) ZK_PRINTF_FORMAT(2, 3);

  // One exchange (PtDevice::Session::Exchange). A non-zero status names the status text.
  [[nodiscard]] uint32_t Exchange(uint8_t letter, std::span<const uint8_t> payload,
                                  std::span<uint8_t> reply, uint32_t timeout_ms);
  // Whether the last exchange's reply (status word included) held at least `n` bytes.
  bool ReplyHolds(size_t n) const { return reply_length_ >= n; }
  // Length of the last reply as received (status word included), 0 without a reply.
  size_t reply_length() const { return reply_length_; }

  // Names `status` in the status text and returns it.
  uint32_t Name(uint32_t status);
  // Sets the status text to kMalformedReply and returns ERR_FAILED.
  uint32_t Malformed();

  // A check that failed before any exchange: names `status`, writes
  // "E <tag> <request> > err :<text>, 0 ms" and returns `status`.
  uint32_t Refuse(uint32_t status);
  // After a failed exchange (already named) or Malformed():
  // "E <tag> <request> > err :<text>, <ms> ms"; returns `status`.
  uint32_t Failed(uint32_t status);
  // A reply too short for its fields: Malformed(), then Failed().
  uint32_t FailedMalformed() { return Failed(Malformed()); }
  // "I <tag> <request> > <ms> ms"; returns 0.
  uint32_t Done();

 private:
  PtDevice::Session session_;
  bool tracing_;
  std::string request_;
  uint32_t elapsed_ms_ = 0;
  size_t reply_length_ = 0;
};

// Adds without wrapping: time-outs near 2^32 stay at the maximum.
uint32_t AddMs(uint32_t a, uint32_t b);

}  // namespace zk::driver

#endif  // ZK_DRIVER_DEVICE_CALL_H_
