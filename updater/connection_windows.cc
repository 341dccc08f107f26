#include "updater/connection.h"

namespace zk::updater {

void StopReading(const std::string&, int, int) {}

RequestTimer::RequestTimer(int local_port, std::chrono::milliseconds limit)
    : local_port_(local_port), limit_(limit) {}
RequestTimer::~RequestTimer() = default;
void RequestTimer::Busy(const std::string&, int) {}
void RequestTimer::Answered(const std::string&, int) {}

}  // namespace zk::updater
