#include "updater/www.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "updater/www_data.h"

namespace zk::updater {
namespace {

// When the pages were built in: fixed, so that builds are alike (2024-01-01 00:00:00 UTC).
constexpr int64_t kModTime = 1704067200;

// The name as a quoted string with escapes, as error texts show it.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Slashes(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

Error NotFound(const std::string& name) { return Error::Text("Asset " + name + " not found"); }

AssetFunc PageFunc(const www_data::EmbeddedPage& page) {
  return [&page](asset* out) -> Error {
    std::string bytes;
    Error error = gunzipAsset(std::string_view(reinterpret_cast<const char*>(page.data), page.size),
                              page.name, &bytes);
    if (!error.ok()) return error;
    out->bytes = std::move(bytes);
    out->info = {.name = page.name, .size = page.original_size, .modTime = kModTime};
    return {};
  };
}

AssetTable BuildTable() {
  AssetTable table;
  for (size_t i = 0; i < www_data::kPageCount; ++i) {
    table[www_data::kPages[i].name] = PageFunc(www_data::kPages[i]);
  }
  return table;
}

std::unique_ptr<bintree> BuildTree() {
  auto root = std::make_unique<bintree>();
  for (size_t i = 0; i < www_data::kPageCount; ++i) {
    auto leaf = std::make_unique<bintree>();
    leaf->Func = PageFunc(www_data::kPages[i]);
    root->Children[www_data::kPages[i].name] = std::move(leaf);
  }
  return root;
}

// Built during static initialisation, before main.
const AssetTable& kTable = assetTable();
const bintree& kTree = assetTree();

}  // namespace

const AssetTable& assetTable() {
  static const AssetTable table = BuildTable();
  return table;
}

const bintree& assetTree() {
  static const std::unique_ptr<bintree> tree = BuildTree();
  return *tree;
}

Error AssetFrom(const AssetTable& table, const std::string& name, std::string* bytes) {
  auto it = table.find(Slashes(name));
  if (it == table.end()) return NotFound(name);
  asset page;
  Error error = it->second(&page);
  if (!error.ok()) return Error::Text("Asset " + name + " can't read by error: " + error.text());
  *bytes = std::move(page.bytes);
  return {};
}

Error Asset(const std::string& name, std::string* bytes) { return AssetFrom(kTable, name, bytes); }

std::string MustAsset(const std::string& name) {
  std::string bytes;
  Error error = Asset(name, &bytes);
  if (!error.ok()) {
    std::fprintf(stderr, "asset: Asset(%s): %s\n", name.c_str(), error.text().c_str());
    std::exit(1);
  }
  return bytes;
}

Error AssetDirFrom(const bintree& root, const std::string& name, std::vector<std::string>* names) {
  const bintree* node = &root;
  if (!name.empty()) {
    std::string path = Slashes(name);
    size_t start = 0;
    for (;;) {
      size_t slash = path.find('/', start);
      std::string part = path.substr(start, slash - start);
      auto it = node->Children.find(part);
      if (it == node->Children.end()) return NotFound(name);
      node = it->second.get();
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  if (node->Func) return NotFound(name);
  names->clear();
  for (const auto& [child, unused] : node->Children) names->push_back(child);
  return {};
}

Error AssetDir(const std::string& name, std::vector<std::string>* names) {
  return AssetDirFrom(kTree, name, names);
}

Error gunzipAsset(std::string_view data, const std::string& name, std::string* out) {
  auto failed = [&name](const std::string& reason) {
    return Error::Text("read " + Quote(name) + ": " + reason);
  };
  // A gzip stream starts with the magic bytes 1f 8b and the method 8 (deflate).
  if (data.size() < 10 || static_cast<unsigned char>(data[0]) != 0x1f ||
      static_cast<unsigned char>(data[1]) != 0x8b || data[2] != 8) {
    return failed("gzip: invalid header");
  }
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return failed("gzip: cannot start");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string text;
  char buffer[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    text.append(buffer, sizeof(buffer) - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // the stream ends too early
  }
  std::string reason = status == Z_STREAM_END  ? ""
                       : stream.msg != nullptr ? std::string("gzip: ") + stream.msg
                                               : "unexpected EOF";
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return failed(reason);
  *out = std::move(text);
  return {};
}

}  // namespace zk::updater
