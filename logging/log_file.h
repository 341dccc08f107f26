// An append-only log file. Opening, writing and closing are the OS-specific pieces
// (log_file_posix.cc, log_file_windows.cc); the rest is common (log_file.cc).
//
// The standard library cannot create a file with owner-only permissions in one step, nor force
// its data to disk; this small class does both. One thread uses an object at a time.
#ifndef ZK_LOGGING_LOG_FILE_H_
#define ZK_LOGGING_LOG_FILE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zk::logging {

class LogFile {
 public:
  LogFile() = default;
  ~LogFile();  // closes
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` write-only for appending, creating it when missing, readable and writable by
  // its owner only. On failure *out is unchanged and the error is returned.
  [[nodiscard]] static std::error_code OpenAppend(const std::filesystem::path& path, LogFile* out);

  // As `OpenAppend`, but only when the file does not exist yet: a file that exists is left alone
  // and the error is std::errc::file_exists.
  [[nodiscard]] static std::error_code CreateNew(const std::filesystem::path& path, LogFile* out);

  bool is_open() const { return fd_ >= 0; }

  // The file's size in bytes, which for an append-only file is where the next write goes.
  [[nodiscard]] std::error_code Size(uint64_t* size) const;

  // Appends every byte of `data` (several system calls if the system takes less at once).
  [[nodiscard]] std::error_code Append(std::string_view data);

  // Forces written data to the storage device.
  [[nodiscard]] std::error_code Sync();

  // Closes the file; later calls fail. Idempotent.
  std::error_code Close();

 private:
  explicit LogFile(int fd) : fd_(fd) {}
  // Opens as OpenAppend; with `exclusive` only when the file does not exist yet.
  static std::error_code Open(const std::filesystem::path& path, bool exclusive, LogFile* out);
  int fd_ = -1;
};

}  // namespace zk::logging

#endif  // ZK_LOGGING_LOG_FILE_H_
