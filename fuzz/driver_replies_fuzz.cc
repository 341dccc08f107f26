// The driver's calls that decode what the adapter replies: PassThruReadMsgs, and the ioctls that
// return data (GET_CONFIG, READ_VBATT, FIVE_BAUD_INIT, FAST_INIT), plus the count of a write.
// Byte 0 picks the call, byte 1 the number of messages or parameters asked for, bytes 2 and 3
// are the reply's status word and the rest its data, framed as a reply to the call's request.
// Every output is exactly as large as the call was told, so AddressSanitizer reports any write
// past it; a count above what was asked for aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "driver/operations.h"
#include "driver/pt_device.h"
#include "driver/testing.h"

namespace {

using zk::driver::PtDevice;
namespace ops = zk::driver::ops;

constexpr uint32_t kChannel = 1;
constexpr size_t kMaxReplyData = 6142;  // the largest reply the device takes, status word aside

class DiscardSink final : public zk::driver::TraceSink {
 public:
  void Write(std::string_view) override {}
};

void Require(bool ok) {
  if (!ok) std::abort();
}

void Read(PtDevice& device, uint32_t wanted) {
  std::vector<PASSTHRU_MSG> msgs(wanted == 0 ? 1 : wanted);
  uint32_t count = wanted;
  uint32_t status = ops::ReadMsgs(device, kChannel, msgs.data(), &count, 0);
  Require(count <= wanted);
  Require(status == STATUS_NOERROR || status == ERR_TIMEOUT || count == 0);
}

void GetConfig(PtDevice& device, uint32_t n) {
  std::vector<SCONFIG> params(n);
  SCONFIG_LIST list{n, params.data()};
  (void)ops::Ioctl(device, kChannel, GET_CONFIG, &list, nullptr);
}

void FastInit(PtDevice& device, bool with_output) {
  auto response = std::make_unique<PASSTHRU_MSG>();
  (void)ops::Ioctl(device, kChannel, FAST_INIT, nullptr, with_output ? response.get() : nullptr);
  Require(response->DataSize <= PASSTHRU_MSG_DATA_SIZE);
}

void ReadVbatt(PtDevice& device) {
  auto mv = std::make_unique<uint32_t>();
  (void)ops::Ioctl(device, kChannel, READ_VBATT, nullptr, mv.get());
}

void FiveBaudInit(PtDevice& device) {
  uint8_t address = 0x33;
  auto keys = std::make_unique<uint8_t[]>(2);
  SBYTE_ARRAY in{1, &address}, out{2, keys.get()};
  (void)ops::Ioctl(device, kChannel, FIVE_BAUD_INIT, &in, &out);
}

void Write(PtDevice& device, uint32_t n) {
  std::vector<PASSTHRU_MSG> msgs(n == 0 ? 1 : n);
  for (PASSTHRU_MSG& m : msgs) m.DataSize = 4;
  uint32_t count = n;
  (void)ops::WriteMsgs(device, kChannel, msgs.data(), &count, 0);
  Require(count <= n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  zk::driver::testing::FakeNetwork net;
  zk::driver::Trace trace;
  trace.Redirect(std::make_shared<DiscardSink>());  // dumps are composed as when tracing
  PtDevice device(&trace, net.connector());
  if (device.Open(zk::driver::Transport::kLan, "127.0.0.1", 0) != 0) return 0;

  uint32_t n = data[1] % 16;
  auto status = static_cast<uint16_t>(data[2] | data[3] << 8);
  size_t length = std::min(size - 4, kMaxReplyData);
  net.shared->replies.emplace_back(status, std::vector<uint8_t>(data + 4, data + 4 + length));
  switch (data[0] % 7) {
    case 0:
      Read(device, n);
      break;
    case 1:
      GetConfig(device, n + 1);
      break;
    case 2:
      FastInit(device, true);
      break;
    case 3:
      FastInit(device, false);
      break;
    case 4:
      ReadVbatt(device);
      break;
    case 5:
      FiveBaudInit(device);
      break;
    default:
      Write(device, n + 1);
      break;
  }
  return 0;
}
