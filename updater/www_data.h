// The pages built into the program by cmake/embed_pages.cmake: each a gzip stream (RFC 1952).
#ifndef ZK_UPDATER_WWW_DATA_H_
#define ZK_UPDATER_WWW_DATA_H_

#include <cstddef>
#include <cstdint>

namespace zk::updater::www_data {

struct EmbeddedPage {
  const char* name;           // e.g. "index_en.html"
  const unsigned char* data;  // the stored gzip stream
  size_t size;                // its size
  int64_t original_size;      // the page's size after decompression
};

extern const EmbeddedPage kPages[];
extern const size_t kPageCount;

}  // namespace zk::updater::www_data

#endif  // ZK_UPDATER_WWW_DATA_H_
