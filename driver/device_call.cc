#include "driver/device_call.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "j2534/j2534.h"

namespace zk::driver {

DeviceCall::DeviceCall(PtDevice& device)
    : session_(device.Begin()), tracing_(session_.trace().has_sink()) {}

void DeviceCall::Request(const char* format, ...) {
  if (!tracing_) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    request_.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(request_.data(), request_.size(), format, again);
    request_.resize(static_cast<size_t>(n));
  }
  va_end(again);
}

uint32_t DeviceCall::Exchange(uint8_t letter, std::span<const uint8_t> payload,
                              std::span<uint8_t> reply, uint32_t timeout_ms) {
  ExchangeInfo info;
  uint32_t status = session_.Exchange(letter, payload, reply, timeout_ms, &info);
  elapsed_ms_ += info.elapsed_ms;
  reply_length_ = info.reply_length;
  if (status != STATUS_NOERROR) session_.SetStatusText(status);
  return status;
}

uint32_t DeviceCall::Name(uint32_t status) {
  session_.SetStatusText(status);
  return status;
}

uint32_t DeviceCall::Malformed() {
  session_.SetStatusMessage(kMalformedReply);
  return ERR_FAILED;
}

void DeviceCall::Print(const char* format, ...) {
  if (!tracing_) return;
  va_list args;
  va_start(args, format);
  session_.trace().PrintV(format, args);
  va_end(args);
}

uint32_t DeviceCall::Refuse(uint32_t status) {
  Name(status);
  return Failed(status);
}

uint32_t DeviceCall::Failed(uint32_t status) {
  Print("E %s %s > err :%s, %i ms\n", tag(), request(), error(), ms());
  return status;
}

uint32_t DeviceCall::Done() {
  Print("I %s %s > %i ms\n", tag(), request(), ms());
  return STATUS_NOERROR;
}

uint32_t AddMs(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max()
                                                      : a + b;
}

}  // namespace zk::driver
