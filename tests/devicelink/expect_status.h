// Checking a TErrorJ2534 against the exact code and text a test expects.
#ifndef ZK_TESTS_DEVICELINK_EXPECT_STATUS_H_
#define ZK_TESTS_DEVICELINK_EXPECT_STATUS_H_

#include <gtest/gtest.h>

#include <string>

#include "devicelink/status.h"

namespace zk::testing {

struct Expect {
  ErrJ2534 code;
  std::string text;
};

inline const Expect kOk{0, ""};

// Expects `got` to carry exactly `want`'s code and text; `what` names the case in a failure.
inline void ExpectStatus(const TErrorJ2534& got, const Expect& want, const std::string& what = "") {
  EXPECT_EQ(got.C, want.code) << what << ": " << got.D;
  EXPECT_EQ(got.D, want.text) << what;
}

}  // namespace zk::testing

#endif  // ZK_TESTS_DEVICELINK_EXPECT_STATUS_H_
