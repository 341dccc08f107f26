// The driver's trace: entries of the form "<I|W|E> <tag> <rest>", each written in one piece
// and flushed at once.
//
// Entries go to the current sink, which PassThruOpen sets when debug logging is on (a trace file
// named by date and time). The trace never touches the host process's standard output: while no
// sink is set, entries are dropped.
//
// Thread-safe: one mutex guards the current sink and serialises writes, so entries of different
// threads never mix within one entry.
#ifndef ZK_DRIVER_TRACE_H_
#define ZK_DRIVER_TRACE_H_

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zk::driver {

// Where trace entries end up. Write is called with the trace's mutex held.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Writes one entry and flushes it.
  virtual void Write(std::string_view entry) = 0;
};

// A trace file of the library's own. The file is closed when the last reference goes.
class TraceFile final : public TraceSink {
 public:
  // Creates the new file `path` (UTF-8, text mode), never through a link and never over an
  // existing name. Null when it cannot be created; *error then holds the C library's error
  // number (EEXIST when the name exists).
  static std::shared_ptr<TraceFile> Create(const std::string& path, int* error);
  ~TraceFile() override;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void Write(std::string_view entry) override;

 private:
  explicit TraceFile(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

#if defined(__GNUC__)
#define ZK_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZK_PRINTF_FORMAT(fmt, args)
#endif

class Trace {
 public:
  // Formats one entry (printf conventions) and writes it to the current sink; without a sink
  // the entry is dropped unformatted.
  void Print(const char* format, ...) ZK_PRINTF_FORMAT(2, 3);
  void PrintV(const char* format, va_list args);

  // Makes `sink` (may be null) the current sink.
  void Redirect(std::shared_ptr<TraceSink> sink);
  // Stops writing to `sink` if it is the current sink; entries are then dropped until the next
  // Redirect. The caller's reference keeps the sink alive until it lets go of it.
  void Release(const TraceSink* sink);

  bool has_sink() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<TraceSink> sink_;  // guarded by mu_
};

}  // namespace zk::driver

#endif  // ZK_DRIVER_TRACE_H_
