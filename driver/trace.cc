#include "driver/trace.h"

#include <cstdarg>
#include <vector>

#include "platform/files.h"

namespace zk::driver {

std::shared_ptr<TraceFile> TraceFile::Create(const std::string& path, int* error) {
  std::FILE* file = files::CreateNew(path, files::Mode::kText, error);
  if (file == nullptr) return nullptr;
  return std::shared_ptr<TraceFile>(new TraceFile(file));
}

TraceFile::~TraceFile() { std::fclose(file_); }

void TraceFile::Write(std::string_view entry) {
  std::fwrite(entry.data(), 1, entry.size(), file_);
  std::fflush(file_);
}

void Trace::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
}

void Trace::PrintV(const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!sink_) return;
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof(small), format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof(small)) {
    va_end(again);
    sink_->Write({small, static_cast<size_t>(n)});
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  sink_->Write({big.data(), static_cast<size_t>(n)});
}

void Trace::Redirect(std::shared_ptr<TraceSink> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void Trace::Release(const TraceSink* sink) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_.get() == sink) sink_.reset();
}

bool Trace::has_sink() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sink_ != nullptr;
}

}  // namespace zk::driver
