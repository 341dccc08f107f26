// The embedded page store: the ten pages, kept gzip-compressed in the program and decompressed
// on every lookup (nothing is cached). The table and the tree are complete before main runs and
// never change, so any thread may use them.
#ifndef ZK_UPDATER_WWW_H_
#define ZK_UPDATER_WWW_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error.h"

namespace zk::updater {

// A page's metadata. Nothing in the program reads it.
struct assetFileInfo {
  std::string name;
  int64_t size = 0;      // after decompression
  uint32_t mode = 0644;  // file mode bits; the top bit marks a directory
  int64_t modTime = 0;   // seconds since 1970, fixed when the pages were built in

  const std::string& Name() const { return name; }
  int64_t Size() const { return size; }
  uint32_t Mode() const { return mode; }
  int64_t ModTime() const { return modTime; }
  bool IsDir() const { return (mode & 0x80000000u) != 0; }
  const void* Sys() const { return nullptr; }
};

// A decompressed page.
struct asset {
  std::string bytes;
  assetFileInfo info;
};

// Yields a page; fails when its stored stream cannot be decompressed.
using AssetFunc = std::function<Error(asset* out)>;

// A node of the page tree: a page (with Func) or a directory (without).
struct bintree {
  AssetFunc Func;
  std::map<std::string, std::unique_ptr<bintree>> Children;
};

using AssetTable = std::map<std::string, AssetFunc>;

// Every page by name, and the tree whose root holds the pages.
const AssetTable& assetTable();
const bintree& assetTree();

// The decompressed page `name` ("\" counts as "/"). Errors: "Asset <name> not found",
// "Asset <name> can't read by error: <text>", with the name exactly as passed in.
Error Asset(const std::string& name, std::string* bytes);
// As Asset, looked up in `table`.
Error AssetFrom(const AssetTable& table, const std::string& name, std::string* bytes);

// As Asset, but a failure ends the program (exit status 1) with the message
// "asset: Asset(<name>): <error>" on standard error.
std::string MustAsset(const std::string& name);

// The names directly below a directory of the tree, in no fixed order; "" is the root.
// Error "Asset <name> not found" for a missing part or a page.
Error AssetDir(const std::string& name, std::vector<std::string>* names);
Error AssetDirFrom(const bintree& root, const std::string& name, std::vector<std::string>* names);

// Decompresses one stored gzip stream. Error: "read \"<name>\": <reason>".
Error gunzipAsset(std::string_view data, const std::string& name, std::string* out);

}  // namespace zk::updater

#endif  // ZK_UPDATER_WWW_H_
