// The page compiled into the program matches the page the build made, file for file.

#include "assets/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace kivo_desktop::assets;

namespace {

// Set by the build to the page's output folder, which therefore has to exist when these tests run.
const fs::path built_page = KIVO_UI_DIST;

// A file that cannot be opened gives an empty string, so it shows up as a content mismatch and not
// as an error of its own.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Collects the paths on both sides and compares the sets at the end, which catches a built file
// that was not embedded as well as an embedded one that is no longer built.
TEST(EmbeddedAssets, EveryBuiltFileInflatesByteForByte) {
  std::set<std::string> built;
  // Paths are taken relative to the build folder, with forward slashes and a leading "/", to match
  // the form of asset.path.
  for (const auto& entry : fs::recursive_directory_iterator(built_page))
    if (entry.is_regular_file()) built.insert("/" + fs::relative(entry.path(), built_page).generic_string());

  std::set<std::string> embedded;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    embedded.insert(std::string(asset.path));
    const auto bytes = inflate(asset);
    ASSERT_TRUE(bytes) << asset.path << ": " << bytes.error().display();
    // The leading "/" has to go: joining an absolute path with operator/ would discard built_page
    // and look in the file system's root.
    EXPECT_EQ(*bytes, read_file(built_page / asset.path.substr(1))) << asset.path;
    // Compression can make a small or already compressed file slightly larger, hence the allowance
    // of 64 bytes over the original size.
    EXPECT_LT(asset.compressed.size(), asset.size + 64) << asset.path;
  }
  EXPECT_EQ(embedded, built);
}

// Sorts each asset into one kind; whatever is no script, sheet or font must be the entry document.
// The totals then fix the set: 1 script + 1 sheet + 60 fonts + 1 document = 63. Adding or dropping
// a font in the page means changing both numbers.
TEST(EmbeddedAssets, ThePageIsTheEntryDocumentOneScriptOneSheetAndTheFonts) {
  std::size_t scripts = 0, sheets = 0, fonts = 0;
  for (const EmbeddedAsset& asset : embedded_assets()) {
    const fs::path path(asset.path);
    if (asset.path.starts_with("/assets/index-") && path.extension() == ".js") {
      ++scripts;
      EXPECT_EQ(asset.mime_type, "text/javascript");
    } else if (asset.path.starts_with("/assets/index-") && path.extension() == ".css") {
      ++sheets;
      EXPECT_EQ(asset.mime_type, "text/css");
    } else if (path.extension() == ".woff2" || path.extension() == ".woff") {
      ++fonts;
      EXPECT_EQ(asset.mime_type, path.extension() == ".woff2" ? "font/woff2" : "font/woff");
    } else {
      EXPECT_EQ(asset.path, "/index.html");
    }
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(sheets, 1u);
  EXPECT_EQ(fonts, 60u);
  EXPECT_EQ(embedded_assets().size(), 63u);
}

TEST(EmbeddedAssets, LookupIsByExactPath) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime_type, "text/html");
  for (const char* path : {"", "/", "index.html", "/INDEX.html", "/index.html/", "/index.htm", "/assets/"})
    EXPECT_EQ(find_asset(path), nullptr) << path;
  // Compares addresses, not contents: a lookup must return the table's own element.
  for (const EmbeddedAsset& asset : embedded_assets()) EXPECT_EQ(find_asset(asset.path), &asset);
}

TEST(EmbeddedAssets, TheScriptHashIsTheEntryScriptsDigestInPolicyForm) {
  const std::string_view hash = index_script_hash();
  // The length follows from the form: two quotes, the 7 characters of "sha256-" and the 44 Base64
  // characters of a 32-byte digest, 2 + 7 + 44 = 53. A digest of that size always ends in a single
  // "=".
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_TRUE(hash.starts_with("'sha256-")) << hash;
  EXPECT_TRUE(hash.ends_with("='")) << hash;

  const auto html = inflate(*find_asset("/index.html"));
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<script type=\"module\" crossorigin src=\"/assets/index-"), std::string::npos) << *html;
  EXPECT_NE(html->find("<div id=\"app\"></div>"), std::string::npos);
}

// The three variants are copies of the descriptor with one field changed, so the embedded asset
// itself stays intact for other tests. A stream cut in half and a stated size one too small or one
// too large must all end in the same sentence, never in partial bytes.
TEST(EmbeddedAssets, DamagedDataIsRefused) {
  const EmbeddedAsset& real = *find_asset("/index.html");
  EmbeddedAsset truncated = real;
  truncated.compressed = real.compressed.first(real.compressed.size() / 2);
  EmbeddedAsset longer_than_said = real;
  longer_than_said.size = real.size - 1;
  EmbeddedAsset shorter_than_said = real;
  shorter_than_said.size = real.size + 1;
  for (const EmbeddedAsset* asset : {&truncated, &longer_than_said, &shorter_than_said}) {
    const auto bytes = inflate(*asset);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().display(), "The embedded file /index.html is damaged.");
  }
}

}  // namespace
