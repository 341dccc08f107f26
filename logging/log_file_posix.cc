#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "logging/log_file.h"

namespace zk::logging {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

LogFile::~LogFile() { Close(); }

LogFile::LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::error_code LogFile::OpenAppend(const std::filesystem::path& path, LogFile* out) {
  return Open(path, 0, out);
}

std::error_code LogFile::CreateNew(const std::filesystem::path& path, LogFile* out) {
  return Open(path, O_EXCL, out);
}

std::error_code LogFile::Open(const std::filesystem::path& path, int extra_flags, LogFile* out) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | extra_flags,
                S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  *out = LogFile(fd);
  return {};
}

std::error_code LogFile::Size(uint64_t* size) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return LastError();
  *size = static_cast<uint64_t>(st.st_size);
  return {};
}

std::error_code LogFile::Append(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code LogFile::Sync() {
  if (::fsync(fd_) != 0) return LastError();
  return {};
}

std::error_code LogFile::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  // The descriptor is gone after close even when it reports an error, so no retry.
  if (::close(fd) != 0) return LastError();
  return {};
}

}  // namespace zk::logging
