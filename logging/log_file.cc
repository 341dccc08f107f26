#include "logging/log_file.h"

#include <utility>

namespace zk::logging {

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
  return Open(path, false, out);
}

std::error_code LogFile::CreateNew(const std::filesystem::path& path, LogFile* out) {
  return Open(path, true, out);
}

}  // namespace zk::logging
