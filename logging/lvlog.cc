#include "logging/lvlog.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <system_error>

#include "logging/log_file.h"
#include "logging/stack_frames.h"

namespace zk::logging {

namespace detail {

// Where the writer thread sends its lines. Used by the writer thread only.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // Takes one line, which ends with a line feed. False: the output has given up for good.
  virtual bool Write(std::string_view line) = 0;
  // The queue is empty: push out whatever is buffered. False: the output has given up.
  virtual bool Idle() = 0;
  // The writer ends; `has_data` tells whether a data record has ever been written.
  virtual void Finish(bool has_data) = 0;
  // First words of the debug echo at the end of writing.
  virtual const char* EndText() const = 0;
};

}  // namespace detail

namespace {

using detail::LogOutput;

// Entries the writer takes from the queue at once.
constexpr size_t kWriterBatch = 256;
// Lines for the log file are collected up to this many bytes, or until the queue is empty, and
// then written with one call; a line is never split between calls.
constexpr size_t kFileChunk = 64 * 1024;

class ConsoleOutput final : public LogOutput {
 public:
  explicit ConsoleOutput(std::FILE* file) : file_(file) {}

  bool Write(std::string_view line) override {
    // Console output is best effort: errors are ignored.
    if (file_ != nullptr) std::fwrite(line.data(), 1, line.size(), file_);
    return true;
  }
  bool Idle() override {
    if (file_ != nullptr) std::fflush(file_);
    return true;
  }
  void Finish(bool) override { Idle(); }
  const char* EndText() const override { return "LvLog end"; }

 private:
  std::FILE* file_;
};

class WriterOutput final : public LogOutput {
 public:
  explicit WriterOutput(ILogWriter* writer) : writer_(writer) {}

  bool Write(std::string_view line) override {
    line.remove_suffix(1);  // a caller's writer gets lines without line feed
    if (writer_ != nullptr) writer_->Write(line);
    return true;
  }
  bool Idle() override { return true; }
  void Finish(bool) override {}
  const char* EndText() const override { return "Lvlog end"; }

 private:
  ILogWriter* writer_;
};

class FileOutput final : public LogOutput {
 public:
  FileOutput(TLvLogger* logger, LogFile file, std::filesystem::path path)
      : logger_(logger), file_(std::move(file)), path_(std::move(path)) {}

  bool Write(std::string_view line) override {
    // The size limit is checked before every line; the file's size is asked whenever nothing is
    // pending, and lines collected since add to it.
    if (pending_.empty() && file_.Size(&written_)) return TooBig();
    if (written_ + pending_.size() >= kMaxLogFileSize) return WritePending() && TooBig();
    pending_.append(line);
    return pending_.size() < kFileChunk || WritePending();
  }

  bool Idle() override { return WritePending(); }

  void Finish(bool has_data) override {
    if (!failed_) WritePending();
    (void)file_.Sync();
    // Header records only: the file is of no use. It is deleted only while it holds exactly what
    // this logger wrote into it (this logger created it), never lines of anyone else.
    uint64_t size = 0;
    bool only_ours = !file_.Size(&size) && size == appended_;
    (void)file_.Close();
    if (!has_data && only_ours) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

  const char* EndText() const override { return "Lvlog end"; }

 private:
  bool TooBig() {
    logger_->Diagnose("Log file to big: " + path_.string());
    failed_ = true;
    return false;
  }

  bool WritePending() {
    if (pending_.empty()) return true;
    std::error_code ec = file_.Append(pending_);
    if (!ec) appended_ += pending_.size();
    pending_.clear();
    if (ec) {
      logger_->Diagnose("Error write log: " + ec.message());
      failed_ = true;
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_sync_ > kLogSyncInterval) {
      (void)file_.Sync();
      last_sync_ = now;
    }
    return true;
  }

  TLvLogger* logger_;
  LogFile file_;
  std::filesystem::path path_;
  std::string pending_;    // complete lines not yet written
  uint64_t written_ = 0;   // the file's size when `pending_` was last empty
  uint64_t appended_ = 0;  // bytes this logger has written to the file
  bool failed_ = false;
  std::chrono::steady_clock::time_point last_sync_ = std::chrono::steady_clock::now();
};

// Names tried after the plain one when it is taken: "-1" to "-99" before the extension.
constexpr int kMaxNameSuffix = 99;

// Creates a new log file in `dir` named for the current time; the name is taken by no other
// file. *path names the file (or the last name tried, on failure).
std::error_code CreateLogFile(const std::filesystem::path& dir, std::filesystem::path* path,
                              LogFile* file) {
  std::filesystem::path name = LogFileName(std::chrono::system_clock::now());
  std::error_code ec;
  for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
    std::filesystem::path candidate = name;
    if (suffix > 0) {
      candidate = name.stem().string() + "-" + std::to_string(suffix) + name.extension().string();
    }
    *path = dir / candidate;
    ec = LogFile::CreateNew(*path, file);
    if (ec != std::errc::file_exists) return ec;
  }
  return ec;
}

LogStatus AlreadyOpen(const char* text) { return {LogError::kAlreadyOpen, {}, text}; }

std::string StackFor(TLogFlag flag, CallSite where) {
  if (flag & kLogStackShort) return GetStack(true, where);
  if (flag & kLogStackFull) return GetStack(false, where);
  return {};
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// --- Plain functions ----------------------------------------------------------------------------

void StderrDiagnostic(std::string_view line) {
  std::string out = TimeFormat("%Y/%m/%d %H:%M:%S ").Format(std::chrono::system_clock::now());
  out.append(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
}

std::string GetStack(bool short_names, CallSite where) {
  std::string_view file = where.file;
  if (short_names) {
    size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  }
  std::string out(file);
  out.push_back(':');
  AppendText(&out, where.line);
  for (const std::string& frame : StackFrames(where.caller, kMaxStackFrames - 1, short_names)) {
    out.push_back('\n');
    out.append(frame);
  }
  return out;
}

std::vector<std::string> THttpRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : Headers) {
    if (SameName(key, name)) values.push_back(value);
  }
  return values;
}

std::string THttpRequest::HeaderValue(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

std::string IPFromHeader(const THttpRequest& request) {
  for (const char* name : {"X-Forwarded-For", "X-Real-Ip"}) {
    std::string value = request.HeaderValue(name);
    if (!value.empty()) return value;
  }
  return request.RemoteAddr;
}

THttpLog NewHttpLog(const THttpRequest& request, std::chrono::nanoseconds duration) {
  static constexpr std::pair<std::string_view, THttpTypReq> kMethods[] = {
      {"GET", THttpTypReq::kGet}, {"POST", THttpTypReq::kPost}, {"HEAD", THttpTypReq::kHead}};
  static constexpr std::pair<std::string_view, THttpTypProt> kProtocols[] = {
      {"HTTP/1.0", THttpTypProt::kHttp10}, {"HTTP/1.1", THttpTypProt::kHttp11}};

  THttpLog log;
  log.RemoteAddr = IPFromHeader(request);
  log.RequestURI = request.RequestURI;
  log.AccLang = request.HeaderValues("Accept-Language");
  log.Refer = request.HeaderValues("Referer");
  log.UserAgent = request.HeaderValues("User-Agent");
  log.Cookies = request.HeaderValues("Cookie");
  log.RespTime = duration.count();
  for (const auto& [text, method] : kMethods) {
    if (request.Method == text) log.Method = method;
  }
  for (const auto& [text, protocol] : kProtocols) {
    if (request.Proto == text) log.Protocol = protocol;
  }
  return log;
}

// --- TLvLogger ----------------------------------------------------------------------------------

TLvLogger::TLvLogger() = default;

TLvLogger::~TLvLogger() { Close(); }

LogStatus TLvLogger::NewConsole(TLogFlag flag) { return NewConsoleEx(flag, stdout); }

LogStatus TLvLogger::NewConsoleTMHeader(TLogFlag flag) { return NewConsoleEx(flag, stdout); }

LogStatus TLvLogger::NewConsoleEx(TLogFlag flag, std::FILE* file) {
  std::lock_guard lock(lifecycle_mu_);
  if (State() != LogState::kClosed) return AlreadyOpen("channel ready open");
  return Open(LogState::kConsole, flag, std::make_unique<ConsoleOutput>(file));
}

LogStatus TLvLogger::NewWriteBuffer(TLogFlag flag, ILogWriter* writer) {
  std::lock_guard lock(lifecycle_mu_);
  if (State() != LogState::kClosed) return AlreadyOpen("channel ready open");
  return Open(LogState::kWriter, flag, std::make_unique<WriterOutput>(writer));
}

LogStatus TLvLogger::NewFile(TLogFlag flag, const std::filesystem::path& dir) {
  std::lock_guard lock(lifecycle_mu_);
  if (State() != LogState::kClosed) return AlreadyOpen("chanel ready open");
  std::filesystem::path path;
  LogFile file;
  if (std::error_code ec = CreateLogFile(dir, &path, &file)) {
    return {LogError::kFileOpen, ec, "open " + path.string() + ": " + ec.message()};
  }
  return Open(LogState::kFile, flag,
              std::make_unique<FileOutput>(this, std::move(file), std::move(path)));
}

// Requires lifecycle_mu_ and a closed logger.
LogStatus TLvLogger::Open(LogState state, TLogFlag flag, std::unique_ptr<LogOutput> output) {
  flag_.store(flag == 0 ? kLogStackShort : flag, std::memory_order_relaxed);
  {
    std::lock_guard lock(config_mu_);
    if (header_format_.empty()) {
      header_format_ = kDefaultHeaderFormat;
      header_version_.fetch_add(1, std::memory_order_release);
    }
  }
  queue_.Open();
  state_.store(static_cast<uint8_t>(state), std::memory_order_release);
  try {
    writer_ = std::thread([this, out = std::move(output)] { RunWriter(out.get()); });
  } catch (const std::system_error& e) {
    state_.store(0, std::memory_order_release);
    queue_.Shutdown();
    return {LogError::kThread, e.code(), std::string("cannot start the log writer: ") + e.what()};
  }
  return LogStatus::Ok();
}

void TLvLogger::Close() {
  std::lock_guard lock(lifecycle_mu_);
  if (State() == LogState::kClosed) return;
  // The close record and the end marker go in together, so the CLOG line is the last one.
  (void)queue_.PushLast(
      LogEntry{std::chrono::system_clock::now(), true, std::make_unique<TLogClose>()});
  if (writer_.joinable()) writer_.join();
  queue_.Shutdown();
  state_.store(0, std::memory_order_release);
}

bool TLvLogger::Drain(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  if (State() == LogState::kClosed) return false;
  uint64_t ticket = next_sync_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!queue_.PushUntil(LogEntry{std::chrono::system_clock::now(), true, nullptr, ticket}, until)) {
    return false;
  }
  std::unique_lock lock(drain_mu_);
  return drained_cv_.wait_until(lock, until, [&] { return drained_ >= ticket; });
}

void TLvLogger::Print(TLogLevel level, std::unique_ptr<ILogStruct> record) {
  if ((level & Level()) != 0) return;
  HandIn(false, std::move(record));
}

void TLvLogger::Header(TLogLevel level, std::unique_ptr<ILogStruct> record) {
  if ((level & Level()) != 0) return;
  HandIn(true, std::move(record));
}

void TLvLogger::RawPrint(std::unique_ptr<ILogStruct> record, bool raw) {
  HandIn(!raw, std::move(record));
}

void TLvLogger::PrintHTTP(TLogLevel level, const THttpRequest& request,
                          std::chrono::nanoseconds duration) {
  Print(level, std::make_unique<THttpLog>(NewHttpLog(request, duration)));
}

void TLvLogger::HandIn(bool header, std::unique_ptr<ILogStruct> record) {
  if (record == nullptr || State() == LogState::kClosed) return;
  // A record that finds the queue shut (closing, or the writer has given up) is lost silently.
  (void)queue_.Push(LogEntry{std::chrono::system_clock::now(), header, std::move(record)});
}

void TLvLogger::ReportSync(uint64_t ticket) {
  {
    std::lock_guard lock(drain_mu_);
    if (ticket > drained_) drained_ = ticket;
  }
  drained_cv_.notify_all();
}

void TLvLogger::SetHeaderFormat(std::string pattern) {
  std::lock_guard lock(config_mu_);
  header_format_ = std::move(pattern);
  header_version_.fetch_add(1, std::memory_order_release);
}

std::string TLvLogger::HeaderFormat() const {
  std::lock_guard lock(config_mu_);
  return header_format_;
}

void TLvLogger::SetMarker(std::string marker) {
  std::lock_guard lock(config_mu_);
  marker_ = std::move(marker);
}

void TLvLogger::SetDiagnostic(DiagnosticSink sink) {
  std::lock_guard lock(config_mu_);
  diagnostic_ = std::move(sink);
}

void TLvLogger::Diagnose(std::string_view line) {
  std::lock_guard lock(config_mu_);
  if (diagnostic_) {
    diagnostic_(line);
  } else {
    StderrDiagnostic(line);
  }
}

void TLvLogger::RunWriter(LogOutput* output) {
  uint64_t format_version = ~uint64_t{0};
  TimeFormat time_format(kDefaultHeaderFormat);
  std::vector<LogEntry> batch;
  batch.reserve(kWriterBatch);
  std::string line;
  bool running = true;
  while (running) {
    batch.clear();
    auto got = queue_.Pop(&batch, kWriterBatch, /*wait=*/false);
    if (got == EntryQueue::PopResult::kEmpty) {
      if (!output->Idle()) break;
      got = queue_.Pop(&batch, kWriterBatch, /*wait=*/true);
    }
    if (got == EntryQueue::PopResult::kShut) break;

    if (header_version_.load(std::memory_order_acquire) != format_version) {
      std::lock_guard lock(config_mu_);
      format_version = header_version_.load(std::memory_order_relaxed);
      time_format = TimeFormat(header_format_);
    }
    for (LogEntry& entry : batch) {
      if (entry.Sync != 0) {
        if (!output->Idle()) {
          running = false;
          break;
        }
        ReportSync(entry.Sync);
        continue;
      }
      if (entry.IsEndMarker()) {
        running = false;
        break;
      }
      if (!entry.Header) has_data_.store(true, std::memory_order_release);
      line.clear();
      time_format.AppendTo(entry.Time, &line);
      line.push_back(' ');
      AppendIndented(entry.Data->Print(), &line);
      line.push_back('\n');
      if (!output->Write(line)) {
        running = false;
        break;
      }
    }
  }
  // From here on nothing drains the queue: shutting it lets producers drop their records instead
  // of waiting, whether the writer ends at the end marker or has given up.
  queue_.Shutdown();
  output->Finish(HasData());
  if (Debug()) {
    std::string marker;
    {
      std::lock_guard lock(config_mu_);
      marker = marker_;
    }
    Diagnose(std::string(output->EndText()) + " " + marker);
  }
}

// --- Helpers ------------------------------------------------------------------------------------

namespace detail {

void HandInError(TLvLogger& logger, std::string text, CallSite where) {
  std::string stack = StackFor(logger.Flag(), where);
  logger.Print(0, std::make_unique<TLogPanic>(text, stack));
  if (logger.Debug()) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    logger.Diagnose("Lvlog error: " + text);
    logger.Diagnose(stack);
  }
}

void HandInPanic(TLvLogger& logger, std::string text, CallSite where) {
  logger.Print(0, std::make_unique<TLogPanic>(text, StackFor(logger.Flag(), where)));
  // The panic line and everything before it reach the output before the process ends.
  (void)logger.Drain(kPanicDrainLimit);
  std::string fatal = "panic: " + text + "\n";
  std::fwrite(fatal.data(), 1, fatal.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

void Infof(LogSite log, const char* format, ...) {
  TLvLogger* logger = log.logger();
  if (logger == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  logger->Print(0, std::make_unique<TLogInfo>(std::move(text)));
}

void Errorf(LogSite log, const char* format, ...) {
  TLvLogger* logger = log.logger();
  if (logger == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  detail::HandInError(*logger, std::move(text), log.where());
}

void Panicf(LogSite log, const char* format, ...) {
  TLvLogger* logger = log.logger();
  if (logger == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  detail::HandInPanic(*logger, std::move(text), log.where());
}

void PrintSrvMsg(LogSite log, TLogLevel level, TSrvImportance sev, std::string message) {
  if (TLvLogger* logger = log.logger())
    logger->Print(level, std::make_unique<TSrvLogMsg>(sev, std::move(message)));
}

void HeaderSrvMsg(LogSite log, TLogLevel level, TSrvImportance sev, std::string message) {
  if (TLvLogger* logger = log.logger())
    logger->Header(level, std::make_unique<TSrvLogMsg>(sev, std::move(message)));
}

}  // namespace zk::logging
