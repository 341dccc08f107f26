// The logger against the plain way of writing the same lines to a file.
//
//  - BM_HandIn: what a producer pays per record (building it, stamping and queueing it) while
//    the writer thread drains the queue concurrently.
//  - BM_LoggerToFile: lines per second from the first hand-in until `Close` has written, synced
//    and closed the file.
//  - BM_FwriteLines: the same bytes, already rendered, through one buffered FILE*, then fflush,
//    fsync and fclose: the file system's limit on this machine.
//  - BM_FwriteFormatted: the same work done inline on one thread: time prefix, text and fwrite.
// Compare items_per_second of the last three.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "logging/lvlog.h"

namespace zk::logging {
namespace {

constexpr int kLinesPerFile = 100000;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zk_logging_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }

 private:
  std::filesystem::path path_;
};

// Counts the lines it receives.
class CountingWriter : public ILogWriter {
 public:
  void Write(std::string_view) override { count_.fetch_add(1, std::memory_order_release); }
  void WaitFor(long n) const {
    while (count_.load(std::memory_order_acquire) < n) std::this_thread::yield();
  }

 private:
  std::atomic<long> count_{0};
};

void BM_HandIn(benchmark::State& state) {
  constexpr int kBatch = 5000;  // well below the queue's capacity: producers never wait for room
  CountingWriter writer;
  TLvLogger log;
  if (!log.NewWriteBuffer(0, &writer).ok()) {
    state.SkipWithError("cannot open the logger");
    return;
  }
  long handed_in = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) Info(log, "frame ", i, " ok");
    handed_in += kBatch;
    state.PauseTiming();
    writer.WaitFor(handed_in);  // start every batch with an empty queue
    state.ResumeTiming();
  }
  log.Close();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HandIn)->UseRealTime();

void BM_LoggerToFile(benchmark::State& state) {
  ScratchDir dir;
  for (auto _ : state) {
    TLvLogger log;
    if (!log.NewFile(0, dir.path()).ok()) {
      state.SkipWithError("cannot open the log file");
      return;
    }
    for (int i = 0; i < kLinesPerFile; ++i) Info(log, "frame ", i, " ok");
    log.Close();
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerFile);
}
BENCHMARK(BM_LoggerToFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// Writes `lines` to a new file in `dir` the plain way; `render` appends line i to its buffer.
template <typename Render>
bool FwriteFile(const std::filesystem::path& dir, Render render) {
  std::FILE* file = std::fopen((dir / "plain.log").c_str(), "ab");
  if (file == nullptr) return false;
  std::string line;
  for (int i = 0; i < kLinesPerFile; ++i) {
    line.clear();
    render(i, &line);
    std::fwrite(line.data(), 1, line.size(), file);
  }
  std::fflush(file);
  ::fsync(fileno(file));
  std::fclose(file);
  return true;
}

void BM_FwriteLines(benchmark::State& state) {
  ScratchDir dir;
  std::vector<std::string> lines;  // what the logger writes, rendered beforehand
  TimeFormat prefix(kDefaultHeaderFormat);
  for (int i = 0; i < kLinesPerFile; ++i) {
    std::string line = prefix.Format(std::chrono::system_clock::now());
    line += " INFO frame " + std::to_string(i) + " ok\n";
    lines.push_back(std::move(line));
  }
  for (auto _ : state) {
    if (!FwriteFile(dir.path(), [&](int i, std::string* out) { *out = lines[i]; })) {
      state.SkipWithError("cannot open the file");
      return;
    }
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerFile);
}
BENCHMARK(BM_FwriteLines)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FwriteFormatted(benchmark::State& state) {
  ScratchDir dir;
  TimeFormat prefix(kDefaultHeaderFormat);
  for (auto _ : state) {
    bool ok = FwriteFile(dir.path(), [&](int i, std::string* out) {
      prefix.AppendTo(std::chrono::system_clock::now(), out);
      out->append(" ");
      AppendIndented(TLogInfo(ConcatText("frame ", i, " ok")).Print(), out);
      out->push_back('\n');
    });
    if (!ok) {
      state.SkipWithError("cannot open the file");
      return;
    }
    state.PauseTiming();
    dir.Clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerFile);
}
BENCHMARK(BM_FwriteFormatted)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zk::logging

BENCHMARK_MAIN();
