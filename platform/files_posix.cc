// Linux backend of platform/files.h.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace zk::files {

std::FILE* CreateNew(const std::string& path, Mode /*mode*/, int* error) {
  // O_EXCL fails on any existing name, a symbolic link included; O_NOFOLLOW says so twice.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    *error = errno;
    close(fd);
    unlink(path.c_str());
  }
  return file;
}

}  // namespace zk::files
