#include "updater/connection.h"

namespace zk::updater {

void StopReading(const std::string&, int, int) {}

}  // namespace zk::updater
