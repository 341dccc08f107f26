#include "devicelink/frame.h"

#include <gtest/gtest.h>

namespace zk::link {
namespace {
TEST(Frame, HandshakeIsFiveBytes) {
  std::vector<uint8_t> f;
  ASSERT_EQ(EncodeRequest(cmd::kHandshake, {}, 0, &f), EncodeResult::kOk);
  EXPECT_EQ(f, (std::vector<uint8_t>{0x55, 0x54, 0x00, 0x00, 0x00}));
}
}  // namespace
}  // namespace zk::link
