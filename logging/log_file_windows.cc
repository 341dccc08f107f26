// The log file on Windows, through the C run-time's descriptors so that LogFile keeps one
// representation on every OS. The file is not inherited by child processes; _S_IREAD|_S_IWRITE
// is all the permission the run-time offers (the directory's ACL decides who else may read).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "logging/log_file.h"

namespace zk::logging {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code LogFile::Open(const std::filesystem::path& path, bool exclusive, LogFile* out) {
  int extra_flags = exclusive ? _O_EXCL : 0;
  int fd = ::_wopen(path.c_str(),
                    _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT | extra_flags,
                    _S_IREAD | _S_IWRITE);
  if (fd < 0) return LastError();
  *out = LogFile(fd);
  return {};
}

std::error_code LogFile::Size(uint64_t* size) const {
  struct _stat64 st;
  if (::_fstat64(fd_, &st) != 0) return LastError();
  *size = static_cast<uint64_t>(st.st_size);
  return {};
}

std::error_code LogFile::Append(std::string_view data) {
  while (!data.empty()) {
    unsigned chunk = data.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(data.size());
    int n = ::_write(fd_, data.data(), chunk);
    if (n < 0) return LastError();
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code LogFile::Sync() {
  if (::_commit(fd_) != 0) return LastError();
  return {};
}

std::error_code LogFile::Close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  if (::_close(fd) != 0) return LastError();
  return {};
}

}  // namespace zk::logging
