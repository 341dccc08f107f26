// TLvLogger: an asynchronous logger with one writer thread per logger.
//
// Producers on any thread hand in records (`ILogStruct`, log_struct.h); each is stamped with the
// time and queued, and the call returns at once unless the queue is full (10000 entries). The
// writer thread takes the records in queue order, renders them and writes one line per record:
//
//   <time prefix> <record text, every line feed followed by one blank>
//
// to standard output or a caller's FILE* (console), to a caller's `ILogWriter` (no line feed), or
// to a log file of its own in a given directory. Rendering, time formatting and writing all
// happen on the writer thread.
//
// Threads:
//  - The owner thread opens (New*) and closes (`Close`, the destructor). Opening and closing are
//    serialised by `lifecycle_mu_`, so a stray second caller is safe, but the intended use is one
//    owner at a time.
//  - Any thread may hand in records (`Print`, `Header`, `RawPrint`, `PrintHTTP` and the free
//    helpers below) and change the settings (`SetLevel`, `SetHeaderFormat`, `SetDebug`,
//    `SetMarker`, `SetDiagnostic`), also while the logger is open.
//  - The writer thread calls `Print` of the records, the `ILogWriter` and the diagnostic sink.
//
// A producer never waits for ever: when the file writer has given up on its own (size limit,
// write error), it shuts the queue and later records are dropped at once; `Close` still works.
#ifndef ZK_LOGGING_LVLOG_H_
#define ZK_LOGGING_LVLOG_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "logging/entry_queue.h"
#include "logging/log_struct.h"
#include "logging/log_text.h"

namespace zk::logging {

// What an open logger writes to.
enum class LogState : uint8_t { kClosed = 0, kConsole = 1, kWriter = 2, kFile = 3 };

// Stack-trace option of a logger, given when opening: with kLogStackShort (which wins when both
// are set) frames name the file's base name, with kLogStackFull its full path; with neither no
// stack trace is taken. 0 given when opening means kLogStackShort.
using TLogFlag = uint8_t;
inline constexpr TLogFlag kLogStackFull = 1;
inline constexpr TLogFlag kLogStackShort = 2;

inline constexpr size_t kLogQueueCapacity = 10000;
// Once the log file has reached this size, nothing more is written to it.
inline constexpr uint64_t kMaxLogFileSize = 524288000;  // 500 MiB
// How long `Panic` waits for the queued records to be written before the process ends.
inline constexpr std::chrono::milliseconds kPanicDrainLimit{2000};

// The log file is forced to disk at most this often while lines are written.
inline constexpr std::chrono::seconds kLogSyncInterval{5};

// Outcome of opening a logger. The text is for people.
enum class LogError : uint8_t {
  kNone,
  kAlreadyOpen,  // the logger is open already; nothing changed
  kFileOpen,     // the log file could not be opened; `sys` holds the reason
  kThread,       // the writer thread could not be started; `sys` holds the reason
};
struct [[nodiscard]] LogStatus {
  LogError error = LogError::kNone;
  std::error_code sys;
  std::string text;

  bool ok() const { return error == LogError::kNone; }
  static LogStatus Ok() { return {}; }
};

// A caller's output for `NewWriteBuffer`: receives one call per record, with the line without
// line feed. Called on the writer thread only; must outlive the logger's `Close`.
class ILogWriter {
 public:
  virtual ~ILogWriter() = default;
  virtual void Write(std::string_view line) = 0;
};

// Receives the logger's own diagnostic lines ("Log file to big: ...", the debug echo). May be
// called on the writer thread and on producer threads, one call at a time.
using DiagnosticSink = std::function<void(std::string_view line)>;
// The default sink: standard error, each line prefixed with the local date and time.
void StderrDiagnostic(std::string_view line);

// A source position, taken where a helper below is called, and the return address of the
// function that called it (where its own caller resumes), which marks the rest of the stack.
struct CallSite {
  const char* file = "";
  unsigned line = 0;
  const void* caller = nullptr;  // null: no frames beyond this position

  // std::source_location is not available in every toolchain we build with (clang 14 with
  // libstdc++ 12); the builtins behind it are, in both GCC and Clang. Default arguments are
  // evaluated in the calling function, so `caller` is that function's return address.
  static CallSite Here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                       const void* caller = __builtin_return_address(0)) {
    return {file, line, caller};
  }
};

// At most this many frames in a stack trace.
inline constexpr size_t kMaxStackFrames = 15;

// The stack trace from the calling frame outwards, at most kMaxStackFrames frames, one per line.
// The first frame is the call site: its source file (the base name when `short_names`, else the
// path as compiled), a colon and the line number. The frames further out come from the thread's
// stack (StackFrames, stack_frames.h) and name their module and the offset in it.
std::string GetStack(bool short_names, CallSite where = CallSite::Here());

// An HTTP request as the page server received it, for `PrintHTTP` and `IPFromHeader`.
struct THttpRequest {
  std::string Method;      // e.g. "GET"
  std::string Proto;       // e.g. "HTTP/1.1"
  std::string RequestURI;  // as received
  std::string RemoteAddr;  // the connection's peer, as the server records it ("ip:port")
  std::vector<std::pair<std::string, std::string>> Headers;  // name, value; in arrival order

  // Every value of the header `name` (compared without regard to case), in arrival order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
  // The first value of the header `name`, or empty.
  std::string HeaderValue(std::string_view name) const;
};

// The client address of a request: header "X-Forwarded-For" when not empty, else "X-Real-Ip"
// when not empty, else the connection's remote address.
std::string IPFromHeader(const THttpRequest& request);

// The record `PrintHTTP` hands in for `request`, answered in `duration`.
THttpLog NewHttpLog(const THttpRequest& request, std::chrono::nanoseconds duration);

namespace detail {
class LogOutput;
}

class TLvLogger {
 public:
  TLvLogger();
  ~TLvLogger();  // closes
  TLvLogger(const TLvLogger&) = delete;
  TLvLogger& operator=(const TLvLogger&) = delete;

  // --- Opening and closing (owner thread) -------------------------------------------------------
  // Each fails with kAlreadyOpen ("channel ready open"; "chanel ready open" for `NewFile`) when
  // the logger is open, changing nothing. An empty header format becomes kDefaultHeaderFormat.

  // Writes to standard output.
  LogStatus NewConsole(TLogFlag flag);
  // The same as `NewConsole`.
  LogStatus NewConsoleTMHeader(TLogFlag flag);
  // Writes to `file`, which the caller keeps open until `Close` returns (and closes itself).
  LogStatus NewConsoleEx(TLogFlag flag, std::FILE* file);
  // Writes each line, without line feed, to `writer`; with a null writer nothing is written.
  LogStatus NewWriteBuffer(TLogFlag flag, ILogWriter* writer);
  // Writes to a new file in `dir`, named by `LogFileName` of the current time, created with
  // owner-only permissions (0600). The file is always created by this call: when the name is
  // taken (another logger opened in the same second) a suffix "-1", "-2", ... goes before the
  // extension. On failure the logger stays closed. At `Close` the file is deleted only when it
  // holds exactly the header lines this logger wrote and nothing else.
  LogStatus NewFile(TLogFlag flag, const std::filesystem::path& dir);

  // Hands in a header "CLOG" record, lets the writer write what was queued before it, waits
  // for the writer to end and closes. The CLOG line is the last line of the session: records
  // handed in after it are lost. Nothing when closed. The logger may be opened again.
  void Close();

  // Waits until every record handed in before the call has been written and the output flushed,
  // at most `limit` in all (room in a full queue included). False when the logger is closed, the
  // writer has given up, or the time ran out. Any thread.
  bool Drain(std::chrono::milliseconds limit);

  // --- Handing in records (any thread) ----------------------------------------------------------
  // Each takes ownership of `record`. A record is dropped when it is null, when the logger is
  // closed, or when its level has a bit set in the level mask (level 0 always passes).

  void Print(TLogLevel level, std::unique_ptr<ILogStruct> record);
  // As `Print`, but the record is a header record: it does not count as data (see `HasData`).
  void Header(TLogLevel level, std::unique_ptr<ILogStruct> record);
  // Without level check; a header record when `raw` is false.
  void RawPrint(std::unique_ptr<ILogStruct> record, bool raw);
  // A `NewHttpLog` record through `Print`.
  void PrintHTTP(TLogLevel level, const THttpRequest& request, std::chrono::nanoseconds duration);

  // --- Settings and state (any thread) ----------------------------------------------------------

  void SetLevel(TLogLevel level) { level_.store(level, std::memory_order_relaxed); }
  TLogLevel Level() const { return level_.load(std::memory_order_relaxed); }

  // Pattern of each line's time prefix (the language of `TimeFormat`); a change reaches the
  // writer before the next batch of lines.
  void SetHeaderFormat(std::string pattern);
  std::string HeaderFormat() const;

  // With debug on, errors handed in by `Error`/`Errorf` and the end of writing are echoed to
  // the diagnostic sink.
  void SetDebug(bool on) { debug_.store(on, std::memory_order_relaxed); }
  bool Debug() const { return debug_.load(std::memory_order_relaxed); }

  // A label added to the debug echo at the end of writing.
  void SetMarker(std::string marker);

  // Where the logger's diagnostic lines go; null restores `StderrDiagnostic`.
  void SetDiagnostic(DiagnosticSink sink);
  // Writes one line to the diagnostic sink.
  void Diagnose(std::string_view line);

  LogState State() const { return static_cast<LogState>(state_.load(std::memory_order_acquire)); }
  // Whether a record other than a header record has been written since the logger was made.
  bool HasData() const { return has_data_.load(std::memory_order_acquire); }
  // The stack-trace option stored at the last opening.
  TLogFlag Flag() const { return flag_.load(std::memory_order_relaxed); }
  // Records waiting for the writer.
  size_t QueueLength() const { return queue_.Size(); }

 private:
  LogStatus Open(LogState state, TLogFlag flag, std::unique_ptr<detail::LogOutput> output);
  void HandIn(bool header, std::unique_ptr<ILogStruct> record);
  void RunWriter(detail::LogOutput* output);
  // Tells `Drain` callers that the writer has reached sync point `ticket`. Writer thread.
  void ReportSync(uint64_t ticket);

  std::mutex lifecycle_mu_;  // serialises opening and closing
  std::thread writer_;       // guarded by lifecycle_mu_

  std::atomic<uint8_t> state_{0};  // LogState; written under lifecycle_mu_
  std::atomic<TLogLevel> level_{0};
  std::atomic<bool> debug_{false};
  std::atomic<bool> has_data_{false};  // set by the writer thread, never cleared
  std::atomic<TLogFlag> flag_{kLogStackShort};

  std::atomic<uint64_t> next_sync_{0};  // tickets of `Drain` sync points
  std::mutex drain_mu_;
  std::condition_variable drained_cv_;
  uint64_t drained_ = 0;  // guarded by drain_mu_: the last sync point the writer reached

  mutable std::mutex config_mu_;
  std::string header_format_;                // guarded by config_mu_
  std::atomic<uint64_t> header_version_{0};  // bumped under config_mu_ when the pattern changes
  std::string marker_;                       // guarded by config_mu_
  DiagnosticSink diagnostic_;                // guarded by config_mu_; null: StderrDiagnostic

  EntryQueue queue_{kLogQueueCapacity};  // synchronises itself
};

// --- Helpers ----------------------------------------------------------------------------------
// They take a logger that may be absent (null), and then do nothing. All hand in at level 0.

// The logger a helper writes to, and where the helper was called (for stack traces). Built
// implicitly from a `TLvLogger*` or `TLvLogger&` at the call.
class LogSite {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor)
  LogSite(TLvLogger* logger, CallSite where = CallSite::Here()) : logger_(logger), where_(where) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  LogSite(TLvLogger& logger, CallSite where = CallSite::Here()) : logger_(&logger), where_(where) {}

  TLvLogger* logger() const { return logger_; }
  CallSite where() const { return where_; }

 private:
  TLvLogger* logger_;
  CallSite where_;
};

namespace detail {
void HandInError(TLvLogger& logger, std::string text, CallSite where);
[[noreturn]] void HandInPanic(TLvLogger& logger, std::string text, CallSite where);
}  // namespace detail

// "INFO " and the values' text forms, concatenated without separators (1, 2 give "INFO 12").
template <typename... Ts>
void Info(LogSite log, const Ts&... values) {
  if (TLvLogger* logger = log.logger())
    logger->Print(0, std::make_unique<TLogInfo>(ConcatText(values...)));
}

// "INFO " and the printf-formatted text.
void Infof(LogSite log, const char* format, ...) ZK_LOG_PRINTF(2, 3);

// "WARN " and the values' text forms, concatenated.
template <typename... Ts>
void Waring(LogSite log, const Ts&... values) {
  if (TLvLogger* logger = log.logger())
    logger->Print(0, std::make_unique<TLogWarning>(ConcatText(values...)));
}

// A "PANIC" record: each value's text form followed by a line feed, then the stack trace (by
// the logger's flag). With debug on, the text and the stack trace are also echoed to the
// diagnostic sink.
template <typename... Ts>
void Error(LogSite log, const Ts&... values) {
  if (TLvLogger* logger = log.logger())
    detail::HandInError(*logger, ConcatLines(values...), log.where());
}

// As `Error` with the printf-formatted text.
void Errorf(LogSite log, const char* format, ...) ZK_LOG_PRINTF(2, 3);

// Hands in a "PANIC" record with the values joined by `SpacedText` (1, 2 give "1 2") and the
// stack trace, waits up to kPanicDrainLimit until it and every record queued before it are
// written (`Drain`), then ends the process as a fatal error: the text goes to standard error and
// the process aborts. With an absent logger it does nothing at all and returns.
template <typename... Ts>
void Panic(LogSite log, const Ts&... values) {
  if (TLvLogger* logger = log.logger())
    detail::HandInPanic(*logger, SpacedText(values...), log.where());
}

// As `Panic` with the printf-formatted text.
void Panicf(LogSite log, const char* format, ...) ZK_LOG_PRINTF(2, 3);

// A server message record through `Print` / `Header`.
void PrintSrvMsg(LogSite log, TLogLevel level, TSrvImportance sev, std::string message);
void HeaderSrvMsg(LogSite log, TLogLevel level, TSrvImportance sev, std::string message);

}  // namespace zk::logging

#endif  // ZK_LOGGING_LVLOG_H_
