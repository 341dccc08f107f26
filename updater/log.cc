#include "updater/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace zk::updater {

void LogLine(std::string_view text) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  // localtime's buffer is shared; the lock keeps our callers apart.
  if (const std::tm* local = std::localtime(&now)) {
    std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S ", local);
  }
  std::string line = stamp;
  line.append(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace zk::updater
