// Helpers shared by the logger's tests.
#ifndef ZK_LOGGING_TEST_UTIL_H_
#define ZK_LOGGING_TEST_UTIL_H_

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "logging/lvlog.h"

namespace zk::logging::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zk_logging_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The regular files in the directory.
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
    std::fclose(file);
  }
  return text;
}

// Collects lines; safe to read from the test thread while the writer thread adds.
class LineCollector {
 public:
  void Add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// An ILogWriter that keeps every line.
class CaptureWriter : public ILogWriter {
 public:
  void Write(std::string_view line) override { lines_.Add(line); }
  std::vector<std::string> Lines() const { return lines_.Lines(); }

 private:
  LineCollector lines_;
};

// Routes a logger's diagnostic lines into a collector.
inline void CaptureDiagnostics(TLvLogger* logger, LineCollector* into) {
  logger->SetDiagnostic([into](std::string_view line) { into->Add(line); });
}

}  // namespace zk::logging::testing

#endif  // ZK_LOGGING_TEST_UTIL_H_
