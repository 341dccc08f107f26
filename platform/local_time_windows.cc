#include "platform/local_time.h"

namespace zk::calendar {

bool LocalTime(std::time_t t, std::tm* out) {
  if (localtime_s(out, &t) == 0) return true;
  *out = std::tm{};
  return false;
}

}  // namespace zk::calendar
