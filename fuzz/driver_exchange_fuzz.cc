// PtDevice's exchange fed with arbitrary adapter output: byte 0 picks the reply buffer's size,
// byte 1 how many bytes each receive delivers, the rest is what the adapter sends after each
// request. Two exchanges run, so the second meets the first one's leftovers. The reply buffer is
// exactly its size, so AddressSanitizer reports any write past it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/pt_device.h"
#include "driver/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  using zk::driver::testing::FakeNetwork;
  FakeNetwork net;
  zk::driver::Trace trace;
  zk::driver::PtDevice device(&trace, net.connector());
  if (device.Open(zk::driver::Transport::kLan, "127.0.0.1", 0) != 0) return 0;

  size_t capacity = static_cast<size_t>(data[0]) * 32;
  net.shared->chunk = data[1];
  std::vector<uint8_t> adapter(data + 2, data + size);
  for (int i = 0; i < 2; ++i) {
    net.shared->script.push_back(adapter);
    std::vector<uint8_t> reply(capacity);
    zk::driver::ExchangeInfo info;
    (void)device.Begin().Exchange('C', {}, reply, 1000, &info);  // receives never wait
  }
  return 0;
}
