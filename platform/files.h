// Files in directories that other users may write to (a log directory, /tmp): created only
// when the name is free, never through a link planted there. Backends: files_posix.cc,
// files_windows.cc.
#ifndef ZK_PLATFORM_FILES_H_
#define ZK_PLATFORM_FILES_H_

#include <cstdio>
#include <string>

namespace zk::files {

enum class Mode { kText, kBinary };

// Creates the file `path` (UTF-8) and opens it for writing, only when nothing of that name
// exists: an existing file, directory or symbolic link (even one that points nowhere) is left
// alone and gives EEXIST. A new file gets mode 0644 on Linux. `mode` matters on Windows only
// (kText writes "\n" as CRLF). Returns the stream, which the caller closes with fclose, or null
// with the C library's error number in *error (EEXIST as above).
std::FILE* CreateNew(const std::string& path, Mode mode, int* error);

}  // namespace zk::files

#endif  // ZK_PLATFORM_FILES_H_
