#include "driver/trace_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/local_time.h"

namespace zk::driver {
namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

enum class Made { kCreated, kExists, kMissingParent, kFailed };

Made MakeDirectory(const std::string& path) {
  std::error_code ec;
  // The text is UTF-8 on every platform (on Windows the ANSI code page would be assumed).
  std::filesystem::path p(std::u8string(path.begin(), path.end()));
  if (std::filesystem::create_directory(p, ec)) return Made::kCreated;
  if (!ec || ec == std::errc::file_exists) {
    return std::filesystem::is_directory(p, ec) ? Made::kExists : Made::kFailed;
  }
  if (ec == std::errc::no_such_file_or_directory) return Made::kMissingParent;
  return Made::kFailed;
}

// The text before the last "/" (or, without one, the last "\"); empty when there is neither.
std::string ParentOf(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

bool CreateTraceDirectory(const std::string& path) {
  switch (MakeDirectory(path)) {
    case Made::kCreated:
    case Made::kExists:
      return true;
    case Made::kMissingParent: {
      std::string parent = ParentOf(path);
      if (parent.empty() || !CreateTraceDirectory(parent)) return false;
      Made again = MakeDirectory(path);
      return again == Made::kCreated || again == Made::kExists;
    }
    case Made::kFailed:
      break;
  }
  return false;
}

std::string TraceFilePath(const std::string& directory, const std::tm& when, int copy) {
  char name[96];
  int at = std::snprintf(name, sizeof(name), "%04d%02d%02d_%02d%02d%02d", when.tm_year + 1900,
                         when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  if (at > 0 && copy > 0) {
    std::snprintf(name + at, sizeof(name) - static_cast<size_t>(at), "_%d", copy);
  }
  return directory + kSeparator + name + ".log";
}

std::shared_ptr<TraceFile> CreateTraceFile(const std::string& directory, const std::tm& when) {
  for (int copy = 0; copy <= kMaxTraceCopies; ++copy) {
    int error = 0;
    std::shared_ptr<TraceFile> file =
        TraceFile::Create(TraceFilePath(directory, when, copy), &error);
    if (file || error != EEXIST) return file;
  }
  return nullptr;
}

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  calendar::LocalTime(now, &local);
  return local;
}

}  // namespace zk::driver
