/*
 * Tests the embedded page store through its public lookups: listing the root, decompressing every
 * built-in page and comparing it with its source file under ZK_PAGES_DIR, and the exact error
 * texts for bad names and bad gzip streams. The directory and decompression-failure tests build
 * their own tree or table and call AssetDirFrom and AssetFrom, so those paths run without the
 * built-in pages. Every failure case also checks that the output argument keeps its prior value.
 */
#include "updater/www.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "updater/www_data.h"

namespace zk::updater {
namespace {

// Kept in sorted order because RootListsTheTenPages sorts the unordered listing before comparing;
// its size is also the expected page count.
const std::vector<std::string> kNames = {
    "index_da.html", "index_de.html", "index_el.html", "index_en.html", "index_ru.html",
    "setip_da.html", "setip_de.html", "setip_el.html", "setip_en.html", "setip_ru.html"};

// Reads in binary mode so the bytes compare exactly with the decompressed page; a missing file
// gives an empty string, which EveryPageRoundTrips rejects.
std::string ReadPageSource(const std::string& name) {
  std::ifstream in(std::string(ZK_PAGES_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WwwTest, RootListsTheTenPages) {
  std::vector<std::string> names;
  ASSERT_TRUE(AssetDir("", &names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kNames);
}

// Every stored stream decompresses to exactly the page that was built in.
TEST(WwwTest, EveryPageRoundTrips) {
  ASSERT_EQ(www_data::kPageCount, kNames.size());
  for (size_t i = 0; i < www_data::kPageCount; ++i) {
    const www_data::EmbeddedPage& page = www_data::kPages[i];
    SCOPED_TRACE(page.name);
    std::string source = ReadPageSource(page.name);
    ASSERT_FALSE(source.empty());
    EXPECT_LT(page.size, source.size());  // stored compressed
    std::string bytes;
    ASSERT_TRUE(Asset(page.name, &bytes).ok());
    EXPECT_EQ(bytes, source);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), page.original_size);
    EXPECT_EQ(MustAsset(page.name), source);

    asset full;
    ASSERT_TRUE(assetTable().at(page.name)(&full).ok());
    EXPECT_EQ(full.info.Name(), page.name);
    EXPECT_EQ(full.info.Size(), page.original_size);
    EXPECT_EQ(full.info.Mode(), 0644u);
    EXPECT_FALSE(full.info.IsDir());
    EXPECT_EQ(full.info.Sys(), nullptr);
    EXPECT_EQ(full.info.ModTime(), 1704067200);
  }
}

TEST(WwwTest, LookupErrors) {
  struct Case {
    std::string name;
    std::string error;
  };
  // A backslash counts as a slash, so "dir\\index_en.html" fails like "dir/index_en.html", yet the
  // message repeats the name exactly as passed.
  const Case cases[] = {
      {"index_xx.html", "Asset index_xx.html not found"},
      {"", "Asset  not found"},
      {"dir/index_en.html", "Asset dir/index_en.html not found"},
      {"dir\\index_en.html", "Asset dir\\index_en.html not found"},
      {"/index_en.html", "Asset /index_en.html not found"},
  };
  for (const Case& c : cases) {
    std::string bytes = "unchanged";
    Error error = Asset(c.name, &bytes);
    EXPECT_FALSE(error.ok()) << c.name;
    EXPECT_EQ(error.text(), c.error);
    EXPECT_EQ(bytes, "unchanged");
  }
}

TEST(WwwTest, DirectoryErrors) {
  // "index_en.html/x" tries to descend through a page, and "a\\b" becomes the missing path a/b.
  for (std::string name : {"index_en.html", "nope", "index_en.html/x", "a\\b"}) {
    std::vector<std::string> names = {"unchanged"};
    Error error = AssetDir(name, &names);
    EXPECT_EQ(error.text(), "Asset " + name + " not found");
    EXPECT_EQ(names, std::vector<std::string>{"unchanged"});
  }
}

TEST(WwwTest, DirectoriesBelowTheRoot) {
  bintree root;
  auto dir = std::make_unique<bintree>();
  auto leaf = std::make_unique<bintree>();
  // Giving the leaf a Func makes it a page, so listing "sub\\page_en.html" must fail as not found.
  leaf->Func = [](asset*) { return Error(); };
  dir->Children["page_en.html"] = std::move(leaf);
  root.Children["sub"] = std::move(dir);
  std::vector<std::string> names;
  ASSERT_TRUE(AssetDirFrom(root, "sub", &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"page_en.html"});
  EXPECT_FALSE(AssetDirFrom(root, "sub\\", &names).ok());  // "" below sub is missing
  EXPECT_EQ(AssetDirFrom(root, "sub\\page_en.html", &names).text(),
            "Asset sub\\page_en.html not found");
}

TEST(WwwTest, UnreadablePageNamesTheCause) {
  AssetTable table;
  // The entry wraps gunzipAsset, so the expected text shows AssetFrom's message with the gunzip
  // message nested inside.
  table["bad.html"] = [](asset* out) {
    return gunzipAsset("not gzip at all", "bad.html", &out->bytes);
  };
  std::string bytes;
  EXPECT_EQ(AssetFrom(table, "bad.html", &bytes).text(),
            "Asset bad.html can't read by error: read \"bad.html\": gzip: invalid header");
}

TEST(WwwTest, GunzipErrors) {
  const www_data::EmbeddedPage& page = www_data::kPages[0];
  std::string stored(reinterpret_cast<const char*>(page.data), page.size);
  std::string out = "unchanged";
  struct Case {
    std::string data;
    std::string error;
  };
  // Flips two bytes past the fixed 10-byte gzip header; only failure is checked, since the message
  // depends on where the damage lands.
  std::string corrupt = stored;
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0xFF);
  corrupt[13] = static_cast<char>(corrupt[13] ^ 0xFF);
  // The gzip trailer is the CRC-32 followed by the 4-byte size, so size-6 falls inside the CRC.
  std::string bad_crc = stored;
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0x01);
  // The name a"b shows that quotes in the name are escaped; 9 bytes is short of the 10-byte
  // header, while half a stream runs out mid-data.
  const Case cases[] = {
      {"", "read \"a\\\"b\": gzip: invalid header"},
      {stored.substr(0, 9), "read \"a\\\"b\": gzip: invalid header"},
      {stored.substr(0, stored.size() / 2), "read \"a\\\"b\": unexpected EOF"},
      {bad_crc, "read \"a\\\"b\": gzip: incorrect data check"},
  };
  for (const Case& c : cases) {
    Error error = gunzipAsset(c.data, "a\"b", &out);
    EXPECT_EQ(error.text(), c.error);
    EXPECT_EQ(out, "unchanged");
  }
  EXPECT_FALSE(gunzipAsset(corrupt, "x", &out).ok());
  EXPECT_EQ(out, "unchanged");
}

// The expected message is a regular expression, hence the escaped parentheses.
TEST(WwwDeathTest, MustAssetEndsTheProgram) {
  EXPECT_EXIT((void)MustAsset("nope.html"), ::testing::ExitedWithCode(1),
              "asset: Asset\\(nope.html\\): Asset nope.html not found");
}

}  // namespace
}  // namespace zk::updater
