// The progress of a long transfer for people, on standard error: on a terminal one line redrawn
// in place as a bar with percent, rate and time left; otherwise plain percentage lines, at most
// one a second. Used by the main thread only.
#ifndef ZK_TOOLS_ZKCTL_PROGRESS_H_
#define ZK_TOOLS_ZKCTL_PROGRESS_H_

#include <chrono>
#include <cstdio>
#include <string>

namespace zk::ctl {

// The terminal line for `percent` of `total_bytes` after `elapsed`: a 30-cell bar, the percent,
// the rate in KiB/s and the time left, e.g. "[#########.....]  30%   45.2 KiB/s  0:07 left".
std::string ProgressBarLine(int percent, size_t total_bytes, std::chrono::milliseconds elapsed);

class Progress {
 public:
  // `stream` gets the output; `terminal` chooses the bar; `quiet` shows nothing.
  Progress(std::FILE* stream, bool terminal, bool quiet, size_t total_bytes);

  // Reports `percent` (0 to 100). 100 always shows and ends the bar's line.
  void Update(int percent);

 private:
  using Clock = std::chrono::steady_clock;
  std::FILE* stream_;
  bool terminal_;
  bool quiet_;
  size_t total_bytes_;
  Clock::time_point start_{};  // of the first Update
  Clock::time_point last_line_{};
  int last_percent_ = -1;
  bool done_ = false;
};

}  // namespace zk::ctl

#endif  // ZK_TOOLS_ZKCTL_PROGRESS_H_
