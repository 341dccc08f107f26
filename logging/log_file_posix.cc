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

std::error_code LogFile::Open(const std::filesystem::path& path, bool exclusive, LogFile* out) {
  int extra_flags = exclusive ? O_EXCL : 0;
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
