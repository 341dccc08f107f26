// The bounded queue between a logger's producers and its one writer thread.
#ifndef ZK_LOGGING_ENTRY_QUEUE_H_
#define ZK_LOGGING_ENTRY_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "logging/log_struct.h"
#include "platform/mutex.h"

namespace zk::logging {

// One queued record.
struct LogEntry {
  std::chrono::system_clock::time_point Time;  // when the record was handed in
  bool Header = false;                         // a header record: does not count as data
  std::unique_ptr<ILogStruct> Data;            // null in the end marker and in sync points
  uint64_t Sync = 0;  // non-zero: a sync point (no line); the writer reports it when reached

  bool IsEndMarker() const { return Data == nullptr && Sync == 0; }
};

// A FIFO of at most `capacity` entries. Any number of producer threads push; one reader thread
// pops. The queue is either accepting (after `Open`) or shut (initially, and after `Shutdown`):
// a shut queue holds nothing and drops whatever is pushed, so no producer ever waits on a queue
// that nobody drains.
//
// Thread safety: every member function may be called from any thread; `mu_` guards all state.
class EntryQueue {
 public:
  explicit EntryQueue(size_t capacity) : capacity_(capacity) {}
  EntryQueue(const EntryQueue&) = delete;
  EntryQueue& operator=(const EntryQueue&) = delete;

  // Empties the queue and accepts entries again.
  void Open();

  // Appends `entry`, waiting while the queue is full. Returns false, dropping the entry, when the
  // queue is shut, or becomes shut while waiting.
  bool Push(LogEntry entry);
  // As `Push`, but waits for room only until `until`: false, dropping the entry, after that.
  bool PushUntil(LogEntry entry, std::chrono::steady_clock::time_point until);
  // As `Push`, followed by an end marker, both at once: nothing can come between them.
  bool PushLast(LogEntry entry);

  enum class PopResult { kEntries, kEmpty, kShut };
  // Moves the queued entries, oldest first and at most `max`, into *out (which the caller
  // empties). With `wait`, waits until there is an entry or the queue is shut. Returns kEntries
  // when *out received entries, kEmpty when there was none and `wait` is false, kShut when the
  // queue is shut.
  PopResult Pop(std::vector<LogEntry>* out, size_t max, bool wait);

  // Drops the queued entries and refuses later ones; wakes every waiting thread. Idempotent.
  void Shutdown();

  size_t Size() const;

 private:
  bool PushEntries(LogEntry entry, bool end_marker,
                   std::chrono::steady_clock::time_point until =
                       std::chrono::steady_clock::time_point::max()) EXCLUDES(mu_);

  const size_t capacity_;
  mutable sync::Mutex mu_;
  std::condition_variable not_empty_;           // the reader waits here
  std::condition_variable not_full_;            // producers wait here
  std::vector<LogEntry> ring_ GUARDED_BY(mu_);  // capacity_ slots once opened
  size_t head_ GUARDED_BY(mu_) = 0;             // slot of the oldest entry
  size_t count_ GUARDED_BY(mu_) = 0;
  bool accepting_ GUARDED_BY(mu_) = false;
  bool reader_waiting_ GUARDED_BY(mu_) = false;  // the reader sleeps and nobody woke it
  size_t producers_waiting_ GUARDED_BY(mu_) = 0;
};

}  // namespace zk::logging

#endif  // ZK_LOGGING_ENTRY_QUEUE_H_
