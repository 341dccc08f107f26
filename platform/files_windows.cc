// Windows backend of platform/files.h: paths are UTF-8, opened through the wide functions.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/wide_text.h"

namespace zk::files {

std::FILE* CreateNew(const std::string& path, Mode mode, int* error) {
  std::wstring wide;
  if (!wide_text::FromUtf8(path, &wide)) {
    *error = EINVAL;
    return nullptr;
  }
  // _O_EXCL makes the C run-time create the file with CREATE_NEW, which fails on any existing
  // name, a reparse point (link) included.
  int flags =
      _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT | (mode == Mode::kText ? _O_TEXT : _O_BINARY);
  int fd = _wopen(wide.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, mode == Mode::kText ? "w" : "wb");
  if (file == nullptr) {
    *error = errno;
    _close(fd);
    _wunlink(wide.c_str());
  }
  return file;
}

}  // namespace zk::files
