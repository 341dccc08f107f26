#include "tools/zkctl/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zk::ctl {

namespace {

constexpr int kBarCells = 30;
constexpr auto kLineInterval = std::chrono::seconds(1);

}  // namespace

std::string ProgressBarLine(int percent, size_t total_bytes, std::chrono::milliseconds elapsed) {
  percent = std::clamp(percent, 0, 100);
  int filled = percent * kBarCells / 100;
  std::string bar = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "]";
  double seconds = static_cast<double>(std::max<int64_t>(elapsed.count(), 1)) / 1000.0;
  double done_kib = static_cast<double>(total_bytes) * percent / 100.0 / 1024.0;
  double rate = done_kib / seconds;
  char tail[64];
  if (percent == 0 || rate <= 0) {
    std::snprintf(tail, sizeof(tail), " %3d%%   --.- KiB/s  -:-- left", percent);
  } else {
    double left_kib = static_cast<double>(total_bytes) / 1024.0 - done_kib;
    long left = std::lround(left_kib / rate);
    std::snprintf(tail, sizeof(tail), " %3d%% %6.1f KiB/s  %ld:%02ld left", percent, rate,
                  left / 60, left % 60);
  }
  return bar + tail;
}

Progress::Progress(std::FILE* stream, bool terminal, bool quiet, size_t total_bytes)
    : stream_(stream), terminal_(terminal), quiet_(quiet), total_bytes_(total_bytes) {}

void Progress::Update(int percent) {
  if (quiet_ || done_ || percent == last_percent_) return;
  Clock::time_point now = Clock::now();
  if (last_percent_ < 0) start_ = now;  // the rate counts from the first block on
  if (terminal_) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    std::fprintf(stream_, "\r%s", ProgressBarLine(percent, total_bytes_, elapsed).c_str());
    if (percent >= 100) std::fputc('\n', stream_);
  } else {
    if (percent < 100 && last_line_ != Clock::time_point{} && now - last_line_ < kLineInterval) {
      return;
    }
    std::fprintf(stream_, "%d%%\n", percent);
    last_line_ = now;
  }
  std::fflush(stream_);
  last_percent_ = percent;
  done_ = percent >= 100;
}

}  // namespace zk::ctl
