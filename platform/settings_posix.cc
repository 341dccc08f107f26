// Linux backend of platform/settings.h: one JSON object in a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace zk::settings {
namespace {

// Keeps the file's own order of names when it is written back.
using Json = nlohmann::ordered_json;

constexpr uint64_t kMaxDword = 0xFFFFFFFFu;

// The file of the store: $ZENTRIK_PASSTHRU_CONFIG, else ~/.passthru/zentrik.json; empty when
// neither can be named.
std::string StorePath() {
  const char* path = std::getenv("ZENTRIK_PASSTHRU_CONFIG");
  if (path != nullptr && *path != '\0') return path;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.passthru/zentrik.json";
  return {};
}

// Reads the whole file. Returns 0 or errno.
int ReadFile(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  text->clear();
  char buf[4096];
  int error = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      text->append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  close(fd);
  return error;
}

// Reads the store's file into *doc. Returns 0, errno, or EINVAL when the text is not a JSON
// object.
int Load(const std::string& path, Json* doc) {
  std::string text;
  int error = ReadFile(path, &text);
  if (error != 0) return error;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return EINVAL;
  *doc = std::move(parsed);
  return 0;
}

// Creates the missing directories above `path`. Returns 0 or errno.
int MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so readers see the old or the new file, never a part. Returns 0 or errno.
int WriteAtomically(const std::string& path, const std::string& text) {
  std::string pattern = path + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < text.size() && error == 0;) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  if (error == 0 && fchmod(fd, 0644) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.data(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.data());
    return error;
  }
  // Make the rename itself durable.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return 0;
}

// The file's text for `doc`; false when a string in it is not valid UTF-8.
bool Serialize(const Json& doc, std::string* text) {
  try {
    *text = doc.dump(2) + "\n";
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

class JsonStore final : public WritableStore {
 public:
  JsonStore(std::string path, Json doc) : path_(std::move(path)), doc_(std::move(doc)) {}

  bool GetString(const std::string& name, std::string* out) const override {
    auto it = doc_.find(name);
    if (it == doc_.end() || !it->is_string()) return false;
    *out = it->get_ref<const Json::string_t&>();
    return true;
  }

  bool GetDword(const std::string& name, uint32_t* out) const override {
    auto it = doc_.find(name);
    // Negative numbers parse as number_integer, fractions as number_float: both are refused.
    if (it == doc_.end() || !it->is_number_unsigned()) return false;
    uint64_t value = it->get_ref<const Json::number_unsigned_t&>();
    if (value > kMaxDword) return false;
    *out = static_cast<uint32_t>(value);
    return true;
  }

  bool Has(const std::string& name) const override { return doc_.contains(name); }

  int SetString(const std::string& name, const std::string& value) override {
    return Set(name, Json(value));
  }

  int SetDword(const std::string& name, uint32_t value) override { return Set(name, Json(value)); }

  int SetBool(const std::string& name, bool value) override { return Set(name, Json(value)); }

 private:
  // Writes the store with `name` set to `value`; the object changes only when the file did.
  int Set(const std::string& name, Json value) {
    Json next = doc_;
    next[name] = std::move(value);
    std::string text;
    if (!Serialize(next, &text)) return EINVAL;
    int error = WriteAtomically(path_, text);
    if (error != 0) return error;
    doc_ = std::move(next);
    return 0;
  }

  std::string path_;
  Json doc_;
};

}  // namespace

int Store::OpenForRead(std::unique_ptr<Store>* out) {
  out->reset();
  std::string path = StorePath();
  if (path.empty()) return ENOENT;
  Json doc;
  int error = Load(path, &doc);
  if (error != 0) return error;
  *out = std::make_unique<JsonStore>(path, std::move(doc));
  return 0;
}

int WritableStore::OpenForWrite(std::unique_ptr<WritableStore>* out, bool* created) {
  out->reset();
  *created = false;
  std::string path = StorePath();
  if (path.empty()) return ENOENT;
  Json doc;
  int error = Load(path, &doc);
  if (error == ENOENT) {
    doc = Json::object();
    std::string text;
    error = MakeParents(path);
    if (error == 0 && !Serialize(doc, &text)) error = EINVAL;
    if (error == 0) error = WriteAtomically(path, text);
    if (error != 0) return error;
    *created = true;
  } else if (error != 0) {
    return error;
  }
  *out = std::make_unique<JsonStore>(path, std::move(doc));
  return 0;
}

}  // namespace zk::settings
