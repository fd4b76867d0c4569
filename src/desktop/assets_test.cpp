/*
 * These tests check the embedded asset table against the repository it was built from, then the
 * lookup, unpacking and content type functions that serve it. The expected paths come from walking
 * the public directory plus a fixed list of libraries and fonts, and the expected bytes from
 * reading the source files again, so they need the source tree and its node_modules in place at
 * run time. Lookup order and empty content are tried on small fake tables, where each path and its
 * fallback can be chosen freely.
 */
#include "desktop/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/html_scripts.hpp"
#include "desktop/test_assets.hpp"

namespace corvl {
namespace {

// Three steps up from this source file: src/desktop, then src, then the repository root. Moving
// the file to another depth breaks each path built from this.
const std::filesystem::path kRepo = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

// A file that cannot be opened reads as an empty string, with no error of its own, so callers
// notice only through a size check or a failed comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page's own files: every .js, .d.ts and .html under public/, without the node tests.
std::vector<std::string> page_files() {
  const auto root = kRepo / "public";
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // The generic form has forward slashes on every platform, so the prefix test below and the
    // asset paths work the same everywhere.
    const auto rel = e.path().lexically_relative(root).generic_string();
    const bool page_kind = rel.ends_with(".js") || rel.ends_with(".d.ts") || rel.ends_with(".html");
    // The test directory is left out only at the top of public. The added slash turns a relative
    // name into an asset path: chat/view.js becomes /chat/view.js.
    if (e.is_regular_file() && page_kind && !rel.starts_with("test/")) out.push_back("/" + rel);
  }
  return out;
}

TEST(Assets, TableHoldsExactlyThePageLibrariesAndFonts) {
  std::vector<std::string> paths;
  for (const auto& e : asset_table()) paths.emplace_back(e.path);
  const auto page = page_files();
  // The expected list comes from the same walk of the directory, so a few known pages are looked
  // up by name first: a walk that misses them fails here.
  for (const char* p : {"/index.html", "/helpers.js", "/stores.js", "/startup/start.js", "/chat/view.js"})
    EXPECT_NE(std::find(page.begin(), page.end(), p), page.end()) << p;
  std::vector<std::string> expected = page;
  expected.insert(expected.end(), {
      "/vendor/pdfjs/pdf.min.mjs", "/vendor/pdfjs/pdf.worker.min.mjs",
      "/vendor/tesseract/tesseract.esm.min.js", "/vendor/tesseract/worker.min.js",
      "/vendor/tesseract/tesseract-core-simd-lstm.js", "/vendor/tesseract/tesseract-core-simd-lstm.wasm",
      "/vendor/pdflib.js", "/vendor/jsqr.js", "/vendor/LICENSES.txt", "/vendor/tesseract/eng.traineddata"});
  for (const char* font : {"fraunces-500", "fraunces-600", "fraunces-700", "hanken-grotesk-400", "hanken-grotesk-500",
                           "hanken-grotesk-600", "hanken-grotesk-700", "ibm-plex-mono-400", "ibm-plex-mono-500",
                           "ibm-plex-mono-600", "inter-400", "inter-500", "inter-600", "inter-700", "jetbrains-mono-400",
                           "jetbrains-mono-500", "jetbrains-mono-600", "space-grotesk-400", "space-grotesk-500",
                           "space-grotesk-600", "space-grotesk-700"})
    expected.push_back(std::string("/vendor/fonts/") + font + "-normal.woff2");
  // Directory iteration has no defined order, so both lists are sorted before they are compared.
  // As vectors they still show a path that is there twice, which a set would hide.
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  // The 31 is the 10 library and data files plus the 21 fonts listed above, and must change with
  // those lists.
  EXPECT_EQ(paths.size(), page.size() + 31u);
  EXPECT_EQ(paths, expected);
}

TEST(Assets, EntriesDecompressToTheBuiltFiles) {
  auto index = find_asset(asset_table(), "/index.html");
  ASSERT_TRUE(index);
  auto html = asset_bytes(*index);
  ASSERT_TRUE(html) << html.error_text();
  std::string source = read_file(kRepo / "public" / "index.html");
  // The build fills placeholders in the page, so the same is done to the source before comparing.
  // This one is replaced once, and 24 is the length of the placeholder with its braces.
  if (auto at = source.find("{{CORVL_BUILTIN_SERVER}}"); at != std::string::npos)
    source.replace(at, 24, CORVL_BUILTIN_SERVER);
  const std::string domain_key = "{{CORVL_CARD_CHECKOUT_DOMAIN}}";
  // The domain may occur several times. Each search starts again from the beginning, so the loop
  // ends only because the value put in does not itself contain the placeholder.
  for (auto at = source.find(domain_key); at != std::string::npos; at = source.find(domain_key))
    source.replace(at, domain_key.size(), CORVL_CARD_CHECKOUT_DOMAIN);
  EXPECT_EQ(*html, source);
  // The build hashed the final bytes of the page.
  auto hashes = inline_script_hashes(*html);
  // The whole lists are compared, so the order of the scripts in the page counts as well as their
  // hashes.
  EXPECT_EQ(std::vector<std::string>(index_script_hashes().begin(), index_script_hashes().end()), hashes);

  // The OCR data is served unpacked: as long as the package's gzip trailer says.
  auto eng = find_asset(asset_table(), "/vendor/tesseract/eng.traineddata");
  ASSERT_TRUE(eng);
  auto data = asset_bytes(*eng);
  ASSERT_TRUE(data);
  const std::string gz = read_file(kRepo / "node_modules/@tesseract.js-data/eng/4.0.0_best_int/eng.traineddata.gz");
  // Stops here when the package file is missing or too short, as the index gz.size() - 4 below
  // would otherwise wrap around.
  ASSERT_GT(gz.size(), 4u);
  std::uint32_t size = 0;
  // A gzip file ends with the unpacked length in four bytes, lowest byte first: 00 01 00 00 gives
  // 1 << 8 = 256. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended
  // and setting the higher bits.
  for (int i = 0; i < 4; ++i) size |= std::uint32_t(static_cast<unsigned char>(gz[gz.size() - 4 + i])) << (8 * i);
  EXPECT_EQ(data->size(), size);
  // Its table pages went back to the system after that read: it reads the same again.
  EXPECT_EQ(*asset_bytes(*eng), *data);
}

TEST(Assets, OnlyFontsAndTheOcrEngineAreKeptAsTheyAre) {
  for (const auto& e : asset_table()) {
    // These formats are the exceptions to compression. A new kind of file stored as it is has to
    // be added here too.
    const bool packed = e.path.ends_with(".woff2") || e.path.ends_with(".wasm") || e.path.ends_with(".traineddata");
    EXPECT_EQ(e.compressed, !packed) << e.path;
    if (e.compressed) {
      // A compressed entry has no servable bytes in place, so stored_bytes gives nothing for it
      // and asset_bytes has to unpack it.
      EXPECT_TRUE(stored_bytes(e).empty()) << e.path;
      continue;
    }
    auto bytes = asset_bytes(e);
    ASSERT_TRUE(bytes) << e.path;
    // For an entry kept as it is, both ways of reading must give the same content, and its
    // recorded size is the length served.
    EXPECT_EQ(*bytes, stored_bytes(e)) << e.path;
    EXPECT_EQ(e.size, bytes->size()) << e.path;
  }
  auto font = find_asset(asset_table(), "/vendor/fonts/inter-400-normal.woff2");
  ASSERT_TRUE(font);
  EXPECT_EQ(stored_bytes(*font), read_file(kRepo / "node_modules/@fontsource/inter/files/inter-latin-400-normal.woff2"));
}

// The exact path wins, then the path with .html added, then index.html in a directory of that
// name, and last the root page. So /a gives /a although /a.html exists, and /c gives /c.html. Case
// matters, and a trailing slash is not removed, so /A and /b/ both end at the root page.
TEST(Assets, LookupFallsBackInOrder) {
  FakeAssetTable t{{"/index.html", "root"}, {"/a", "a"}, {"/a.html", "a-html"}, {"/c.html", "c"},
                   {"/b/index.html", "b"}};
  struct Case {
    const char* path;
    const char* served;
  } cases[] = {
      {"/a", "/a"},           {"/c", "/c.html"},       {"/b", "/b/index.html"}, {"/a.html", "/a.html"},
      {"/zzz", "/index.html"}, {"/b/", "/index.html"}, {"", "/index.html"},      {"/A", "/index.html"},
  };
  for (const auto& c : cases) {
    auto e = resolve_asset(t.table(), c.path);
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(e->path, c.served) << c.path;
  }
  // Without a root page there is nothing left to fall back to, and the lookup gives null, which
  // callers have to expect.
  FakeAssetTable no_index{{"/a", "a"}};
  EXPECT_EQ(resolve_asset(no_index.table(), "/zzz"), nullptr);
}

TEST(Assets, CorruptBytesAreAnErrorNotGarbage) {
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  AssetEntry e{"/x.js", junk, sizeof junk};
  EXPECT_FALSE(asset_bytes(e));
  // An empty file is a success with no bytes, which must stay distinct from the failure above.
  FakeAssetTable empty{{"/empty.js", ""}};
  auto r = asset_bytes(empty.table()[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
}

TEST(Assets, ContentTypesByExtension) {
  // Only the last extension of the last path segment counts: .traineddata.gz is gzip, and the dot
  // in /dir.js/file belongs to a directory. A name that is nothing but an extension, such as /.js,
  // has no type of its own. The .d.ts case is plain text, not script.
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/backend.js", "text/javascript; charset=utf-8"},
      {"/vendor/pdfjs/pdf.min.mjs", "text/javascript; charset=utf-8"},
      {"/vendor/x.wasm", "application/wasm"},
      {"/vendor/tesseract/tesseract-core-simd-lstm.js", "text/javascript; charset=utf-8"},
      {"/vendor/tesseract/tesseract-core-simd-lstm.wasm", "application/wasm"},
      {"/vendor/fonts/inter-400-normal.woff2", "font/woff2"},
      {"/vendor/eng.traineddata.gz", "application/gzip"},
      {"/guard.d.ts", "text/plain; charset=utf-8"},
      {"/vendor/LICENSES.txt", "text/plain; charset=utf-8"},
      {"/noext", "application/octet-stream"},
      {"/.js", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace corvl
