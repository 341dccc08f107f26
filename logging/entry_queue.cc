#include "logging/entry_queue.h"

#include <utility>

namespace zk::logging {

void EntryQueue::Open() {
  sync::LockGuard lock(mu_);
  if (ring_.size() != capacity_) ring_.resize(capacity_);
  for (size_t i = 0; i < count_; ++i) ring_[(head_ + i) % capacity_] = LogEntry{};
  head_ = 0;
  count_ = 0;
  accepting_ = true;
}

bool EntryQueue::Push(LogEntry entry) { return PushEntries(std::move(entry), false); }

bool EntryQueue::PushUntil(LogEntry entry, std::chrono::steady_clock::time_point until) {
  return PushEntries(std::move(entry), false, until);
}

bool EntryQueue::PushLast(LogEntry entry) { return PushEntries(std::move(entry), true); }

bool EntryQueue::PushEntries(LogEntry entry, bool end_marker,
                             std::chrono::steady_clock::time_point until) {
  const size_t needed = end_marker ? 2 : 1;
  sync::LockGuard lock(mu_);
  auto has_room = [&]() REQUIRES(mu_) { return !accepting_ || capacity_ - count_ >= needed; };
  if (accepting_ && capacity_ - count_ < needed) {
    ++producers_waiting_;
    if (until == std::chrono::steady_clock::time_point::max()) {
      mu_.Wait(not_full_, has_room);
    } else {
      mu_.WaitUntil(not_full_, until, has_room);
    }
    --producers_waiting_;
  }
  if (!accepting_ || capacity_ - count_ < needed) return false;
  auto time = entry.Time;
  ring_[(head_ + count_++) % capacity_] = std::move(entry);
  if (end_marker) ring_[(head_ + count_++) % capacity_] = LogEntry{time, false, nullptr};
  // Waking costs a system call: only the first entry after the reader fell asleep wakes it.
  if (reader_waiting_) {
    reader_waiting_ = false;
    not_empty_.notify_one();
  }
  return true;
}

EntryQueue::PopResult EntryQueue::Pop(std::vector<LogEntry>* out, size_t max, bool wait) {
  sync::LockGuard lock(mu_);
  while (wait && accepting_ && count_ == 0) {
    reader_waiting_ = true;
    mu_.Wait(not_empty_);
  }
  reader_waiting_ = false;
  if (!accepting_) return PopResult::kShut;
  if (count_ == 0) return PopResult::kEmpty;
  size_t n = count_ < max ? count_ : max;
  for (size_t i = 0; i < n; ++i) {
    out->push_back(std::move(ring_[head_]));
    head_ = (head_ + 1) % capacity_;
  }
  count_ -= n;
  if (producers_waiting_ > 0) not_full_.notify_all();
  return PopResult::kEntries;
}

void EntryQueue::Shutdown() {
  std::vector<LogEntry> dropped;  // records are destroyed outside the lock
  {
    sync::LockGuard lock(mu_);
    accepting_ = false;
    dropped.reserve(count_);
    for (size_t i = 0; i < count_; ++i)
      dropped.push_back(std::move(ring_[(head_ + i) % capacity_]));
    head_ = 0;
    count_ = 0;
  }
  not_full_.notify_all();
  not_empty_.notify_all();
}

size_t EntryQueue::Size() const {
  sync::LockGuard lock(mu_);
  return count_;
}

}  // namespace zk::logging
