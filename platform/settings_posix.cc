// Linux backend of platform/settings.h: one JSON object in a file.
#include <fcntl.h>
#include <sys/file.h>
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

// Only a regular file of at most this size is read; anything else (a FIFO, a device, a huge
// file) is unreadable rather than something to wait on or to fill memory with.
constexpr off_t kMaxFileSize = off_t{1} << 20;
// Symbolic links followed to the store's file, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// Reads the whole of the open file `fd` and its status. Returns 0, errno, EINVAL when it is
// not a regular file, or EFBIG when it holds more than kMaxFileSize bytes.
int ReadOpenFile(int fd, std::string* text, struct stat* status) {
  if (fstat(fd, status) != 0) return errno;
  if (!S_ISREG(status->st_mode)) return EINVAL;
  if (status->st_size > kMaxFileSize) return EFBIG;
  text->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n > 0) {
      text->append(buf, static_cast<size_t>(n));
      // The file may grow after fstat.
      if (text->size() > static_cast<size_t>(kMaxFileSize)) return EFBIG;
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

// Opens `path` for reading without waiting: a FIFO opens at once and is then refused.
int OpenNonBlocking(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Parses the store's text into *doc. Returns 0 or EINVAL when it is not a JSON object.
int Parse(const std::string& text, Json* doc) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return EINVAL;
  *doc = std::move(parsed);
  return 0;
}

// The directory part of `path`.
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file that `path` names once its symbolic links are followed; the target of a dangling
// link too. Returns 0 or errno (ELOOP for too many links).
int FollowLinks(const std::string& path, std::string* target) {
  std::string at = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat status {};
    if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = at;
      return 0;
    }
    std::vector<char> buf(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 2);
    ssize_t n = readlink(at.c_str(), buf.data(), buf.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= buf.size()) return ENAMETOOLONG;
    std::string link(buf.data(), static_cast<size_t>(n));
    at = link.front() == '/' ? link : DirectoryOf(at) + "/" + link;
  }
  return ELOOP;
}

// Creates the missing directories above `path`. Returns 0 or errno.
int MakeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Writes `text` to a new temporary file beside `path` with the permission bits `mode`, flushed
// to disk. Returns 0 and its name in *temp, or errno (nothing is left behind then).
int WriteTemporary(const std::string& path, const std::string& text, mode_t mode,
                   std::string* temp) {
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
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
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(name.data());
    return error;
  }
  *temp = name.data();
  return 0;
}

// Makes a rename or link in the directory of `path` durable.
void SyncDirectory(const std::string& path) {
  int dir_fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
}

// Replaces the regular file `path`, whose status is `old`, with `text`: a temporary file
// beside it with the same permission bits (and owner, where allowed) is renamed over it, so
// readers see the old or the new file, never a part. Returns 0 or errno.
int Replace(const std::string& path, const std::string& text, const struct stat& old) {
  std::string temp;
  int error = WriteTemporary(path, text, old.st_mode & 07777, &temp);
  if (error != 0) return error;
  struct stat now {};
  if (stat(temp.c_str(), &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
    // Only root may give the file back to its owner; otherwise it stays the writer's.
    (void)chown(temp.c_str(), old.st_uid, old.st_gid);
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = errno;
    unlink(temp.c_str());
    return error;
  }
  SyncDirectory(path);
  return 0;
}

// Creates `path` holding `text` (mode 0644) only when no file of that name exists: the whole
// text appears at once or not at all. Returns 0, EEXIST, or errno.
int CreateExclusively(const std::string& path, const std::string& text) {
  std::string temp;
  int error = WriteTemporary(path, text, 0644, &temp);
  if (error != 0) return error;
  if (link(temp.c_str(), path.c_str()) != 0) error = errno;
  unlink(temp.c_str());
  if (error == 0) SyncDirectory(path);
  return error;
}

// Takes the writers' lock of the store's file `path`: an exclusive flock on its directory,
// which, unlike the file, is never replaced while others wait for it. Returns 0 and the
// descriptor in *fd (closing it releases the lock), or errno.
int LockDirectoryOf(const std::string& path, int* fd) {
  int dir_fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno;
  while (flock(dir_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int error = errno;
      close(dir_fd);
      return error;
    }
  }
  *fd = dir_fd;
  return 0;
}

// Reads the store's file `path` into *doc and *status (see ReadOpenFile and Parse).
int LoadWithStatus(const std::string& path, Json* doc, struct stat* status) {
  int fd = OpenNonBlocking(path);
  if (fd < 0) return errno;
  std::string text;
  int error = ReadOpenFile(fd, &text, status);
  close(fd);
  return error != 0 ? error : Parse(text, doc);
}

// Reads the store's file into *doc. Returns 0, errno (see ReadOpenFile), or EINVAL when the
// text is not a JSON object.
int Load(const std::string& path, Json* doc) {
  struct stat status {};
  return LoadWithStatus(path, doc, &status);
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
  // Sets `name` to `value` in the file as it is now, under the writers' lock, so values that
  // others stored since this object read the file are kept; a symbolic link is written through
  // to its target. The object's values change only when the file did.
  int Set(const std::string& name, Json value) {
    std::string target;
    int error = FollowLinks(path_, &target);
    int lock = -1;
    if (error == 0) error = LockDirectoryOf(target, &lock);
    if (error != 0) return error;
    Json doc;
    struct stat status {};
    error = LoadWithStatus(target, &doc, &status);
    std::string text;
    if (error == ENOENT) {
      // Removed since it was opened: created again, holding this value.
      doc = Json::object();
      doc[name] = std::move(value);
      error = Serialize(doc, &text) ? CreateExclusively(target, text) : EINVAL;
    } else if (error == 0) {
      doc[name] = std::move(value);
      error = Serialize(doc, &text) ? Replace(target, text, status) : EINVAL;
    }
    close(lock);
    if (error == 0) doc_ = std::move(doc);
    return error;
  }

  std::string path_;
  Json doc_;
};

// Creates the missing store's file `path`, and its directories, holding an empty object; when
// another program created it first, reads that one. Returns 0 with the values in *doc, or
// errno.
int Create(const std::string& path, Json* doc, bool* created) {
  int error = MakeParents(path);
  int lock = -1;
  if (error == 0) error = LockDirectoryOf(path, &lock);
  if (error != 0) return error;
  error = Load(path, doc);
  if (error == ENOENT) {
    std::string text;
    *doc = Json::object();
    error = Serialize(*doc, &text) ? CreateExclusively(path, text) : EINVAL;
    *created = error == 0;
  }
  close(lock);
  return error;
}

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
  std::string target;
  int error = FollowLinks(path, &target);
  Json doc;
  if (error == 0) error = Load(target, &doc);
  if (error == ENOENT) error = Create(target, &doc, created);
  if (error != 0) return error;
  *out = std::make_unique<JsonStore>(path, std::move(doc));
  return 0;
}

}  // namespace zk::settings
