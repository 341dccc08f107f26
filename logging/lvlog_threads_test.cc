// The logger under several threads. No test waits for a time: a hang is a failure that CTest's
// time-out reports.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/lvlog.h"
#include "logging/test_util.h"

namespace zk::logging {
namespace {

using testing::CaptureDiagnostics;
using testing::CaptureWriter;
using testing::LineCollector;
using testing::TempDir;

// Waits without a time limit until `done` holds.
template <typename F>
void SpinUntil(F done) {
  while (!done()) std::this_thread::yield();
}

TEST(LvThreads, SeveralProducersKeepTheirOrder) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 3000;
  CaptureWriter writer;
  TLvLogger log;
  log.SetHeaderFormat("T");
  ASSERT_TRUE(log.NewWriteBuffer(0, &writer).ok());
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&log, p] {
      for (int i = 0; i < kPerProducer; ++i) Info(log, p, ' ', i);
    });
  }
  for (auto& t : producers) t.join();
  log.Close();

  auto lines = writer.Lines();
  ASSERT_EQ(lines.size(), size_t{kProducers * kPerProducer + 1});
  EXPECT_EQ(lines.back(), "T CLOG");
  int next[kProducers] = {};
  for (size_t n = 0; n + 1 < lines.size(); ++n) {
    // "T INFO <p> <i>"
    const std::string& line = lines[n];
    ASSERT_EQ(line.rfind("T INFO ", 0), 0u) << line;
    int p = line[7] - '0';
    int i = -1;
    std::from_chars(line.data() + 9, line.data() + line.size(), i);
    ASSERT_TRUE(p >= 0 && p < kProducers) << line;
    EXPECT_EQ(i, next[p]) << line;
    next[p] = i + 1;
  }
}

// A writer whose first call blocks until the test opens the gate.
class GateWriter : public ILogWriter {
 public:
  void Write(std::string_view line) override {
    {
      std::unique_lock lock(mu_);
      entered_ = true;
      open_cv_.wait(lock, [this] { return open_; });
    }
    lines_.Add(line);
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    open_cv_.notify_all();
  }
  bool Entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }
  std::vector<std::string> Lines() const { return lines_.Lines(); }

 private:
  std::mutex mu_;
  std::condition_variable open_cv_;
  bool open_ = false;
  bool entered_ = false;
  LineCollector lines_;
};

TEST(LvThreads, FullQueueMakesProducersWait) {
  constexpr int kRecords = static_cast<int>(kLogQueueCapacity) + 2000;
  GateWriter writer;
  TLvLogger log;
  ASSERT_TRUE(log.NewWriteBuffer(0, &writer).ok());
  std::atomic<bool> finished{false};
  std::thread producer([&] {
    for (int i = 0; i < kRecords; ++i) Info(log, i);
    finished = true;
  });
  // The writer holds one record; then the queue fills up and the producer must wait.
  SpinUntil([&] { return writer.Entered() && log.QueueLength() == kLogQueueCapacity; });
  EXPECT_FALSE(finished);
  writer.Open();
  producer.join();
  log.Close();
  auto lines = writer.Lines();
  ASSERT_EQ(lines.size(), size_t{kRecords + 1});
  EXPECT_TRUE(lines[kRecords - 1].ends_with(" INFO " + std::to_string(kRecords - 1)));
}

TEST(LvThreads, StoppedFileWriterDoesNotBlockProducers) {
  TempDir dir;
  TLvLogger log;
  LineCollector diagnostics;
  CaptureDiagnostics(&log, &diagnostics);
  ASSERT_TRUE(log.NewFile(0, dir.path()).ok());
  auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  std::filesystem::resize_file(files[0], kMaxLogFileSize);

  // Far more records than the queue holds: with nobody draining the queue, producers that
  // waited for room would never finish.
  constexpr int kProducers = 3;
  constexpr int kPerProducer = static_cast<int>(kLogQueueCapacity);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&log] {
      for (int i = 0; i < kPerProducer; ++i) Info(log, "x", i);
    });
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(log.State(), LogState::kFile);  // still open until Close
  log.Close();
  EXPECT_EQ(log.State(), LogState::kClosed);
  EXPECT_EQ(std::filesystem::file_size(files[0]), kMaxLogFileSize);
  EXPECT_EQ(diagnostics.Lines(), std::vector<std::string>{"Log file to big: " + files[0].string()});
}

TEST(LvThreads, CloseAndReopenWhileProducing) {
  CaptureWriter writer;
  TLvLogger log;
  log.SetHeaderFormat("T");
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    producers.emplace_back([&] {
      while (!stop) {
        Info(log, "x");
        log.Header(0, std::make_unique<TLogWarning>("h"));
        log.SetLevel(0);
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(log.NewWriteBuffer(0, &writer).ok());
    log.SetHeaderFormat(round % 2 ? "T" : "U");
    log.Close();
  }
  stop = true;
  for (auto& t : producers) t.join();
  auto lines = writer.Lines();
  size_t closes = 0;
  for (const auto& line : lines) closes += line.ends_with(" CLOG");
  EXPECT_EQ(closes, 20u);
  EXPECT_EQ(lines.back().substr(1), " CLOG");
}

}  // namespace
}  // namespace zk::logging
