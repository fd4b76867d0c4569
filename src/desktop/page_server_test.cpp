/*
 * Serves pages from a fake asset table and checks the body, type, policy and caching hint of each
 * response. The fixture covers HTML and the two automation pages; the PageServerStored tests build
 * their own tables with assets kept as they are. Expected script hashes are computed with
 * inline_script_hashes, so the policy is checked against the same scanner that builds it.
 */
#include "desktop/page_server.hpp"

#include <gtest/gtest.h>

#include "desktop/html_scripts.hpp"
#include "desktop/test_assets.hpp"

namespace corvl {
namespace {

const std::string kPage =
    "<style nonce=\"__STYLE_NONCE__\">p{}</style><script>boot()</script><script type=module>go()</script>";

// Seven is the length of "'nonce-"; the value runs to the next single quote. A policy without a
// nonce gives an empty string.
std::string nonce_in_policy(const std::string& policy) {
  auto at = policy.find("'nonce-");
  return at == std::string::npos ? "" : policy.substr(at + 7, policy.find('\'', at + 7) - at - 7);
}

struct PageServer : ::testing::Test {
  FakeAssetTable files{{"/index.html", kPage}, {"/app.js", "export {}"}};
  std::vector<std::string> hashes = inline_script_hashes(kPage);
  // These views point into hashes, so that member must be declared first and stay unchanged.
  std::vector<std::string_view> hash_views{hashes.begin(), hashes.end()};
  PageSource source(bool automation) { return {files.table(), hash_views, automation}; }
};

TEST_F(PageServer, HtmlGetsThePolicyAndAFreshNoncePerLoad) {
  // An unknown path is expected to answer with the index page, not with an error.
  auto first = serve_page_path(source(false), "/no/such/file.js");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, "/index.html");
  EXPECT_EQ(first->content_type, "text/html; charset=utf-8");
  for (const auto& h : hashes) EXPECT_NE(first->content_policy.find("'" + h + "'"), std::string::npos);
  const std::string nonce = nonce_in_policy(first->content_policy);
  ASSERT_EQ(nonce.size(), 24u);
  EXPECT_NE(first->body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
  // The placeholder must be gone, or the style element would not match the policy.
  EXPECT_EQ(first->body.find("__STYLE_NONCE__"), std::string::npos);

  auto second = serve_page_path(source(false), "/index.html");
  ASSERT_TRUE(second);
  // A second load of the same page must get a different nonce.
  EXPECT_NE(nonce_in_policy(second->content_policy), nonce);

  auto script = serve_page_path(source(false), "/app.js");
  ASSERT_TRUE(script);
  // The script is expected in body, so it came through asset_bytes and not as a view of stored
  // data.
  EXPECT_EQ(script->body, "export {}");
  EXPECT_EQ(script->content_policy, "");
}

TEST_F(PageServer, TestPagesExistOnlyInAutomation) {
  // Without automation the name is just another unknown path, so the page comes back without the
  // marker.
  auto plain = serve_page_path(source(false), kTamperedPage);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body.find(kScriptMarker), std::string::npos);

  // Tampered: changed scripts, the build's hashes (the browser must refuse them).
  auto tampered = serve_page_path(source(true), kTamperedPage);
  ASSERT_TRUE(tampered);
  // The marker must stand directly after the start tag, before the script's own first statement.
  EXPECT_NE(tampered->body.find(std::string("<script>") + std::string(kScriptMarker) + "boot()"), std::string::npos);
  for (const auto& h : hashes) EXPECT_NE(tampered->content_policy.find(h), std::string::npos);

  // Rehashed: the same changes with hashes of the changed scripts.
  auto rehashed = serve_page_path(source(true), kRehashedPage);
  ASSERT_TRUE(rehashed);
  for (const auto& h : inline_script_hashes(mark_inline_scripts(kPage, kScriptMarker)))
    EXPECT_NE(rehashed->content_policy.find(h), std::string::npos);
  // No build hash may remain, otherwise an unchanged script would still be accepted.
  for (const auto& h : hashes) EXPECT_EQ(rehashed->content_policy.find(h), std::string::npos);
}

TEST(PageServerStored, KeptAssetIsServedByteForByteFromTheTable) {
  // gzip magic, a NUL and bytes that are no valid Brotli stream.
  const std::string gz("\x1f\x8b\x08\x00\xff\x00\x13\x37", 8);
  FakeAssetTable files{{"/index.html", "<p>x</p>"}};
  files.add_stored("/vendor/eng.traineddata.gz", gz);
  files.add_stored("/vendor/empty.woff2", "");
  PageSource source{files.table(), {}, false};

  auto r = serve_page_path(source, "/vendor/eng.traineddata.gz");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->bytes(), gz);
  // The index page is entry 0, so the first stored asset is entry 1. Equal pointers show that the
  // response refers to the table's own memory.
  EXPECT_EQ(static_cast<const void*>(r->bytes().data()), files.table()[1].data);  // no copy
  EXPECT_EQ(r->content_type, "application/gzip");
  EXPECT_EQ(r->content_policy, "");

  // With an empty stored view, bytes() falls back to body, which is empty as well, so the result
  // is still right.
  auto empty = serve_page_path(source, "/vendor/empty.woff2");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes(), "");
  EXPECT_EQ(empty->content_type, "font/woff2");
}

TEST(PageServerStored, OnlyPagesAndLargeAssetsAreReadOnce) {
  // Lies 4096 bytes above the limit, so read_once is true by size alone; the index page is tiny
  // and gets there by its .html ending.
  const std::string large(kReadOnceAssetBytes + 4096, 'w');
  FakeAssetTable files{{"/index.html", "<p>x</p>"}, {"/app.js", "export {}"}};
  files.add_stored("/vendor/big.gz", large);
  files.add_stored("/vendor/font.woff2", "small");
  PageSource source{files.table(), {}, false};
  for (auto [path, read_once] : {std::pair{"/index.html", true}, {"/app.js", false}, {"/vendor/big.gz", true},
                                 {"/vendor/font.woff2", false}}) {
    auto r = serve_page_path(source, path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->read_once(), read_once) << path;
  }
  // Pages of memory that is not the executable's own table are left alone.
  auto big = serve_page_path(source, "/vendor/big.gz");
  release_asset_pages(*big->entry);
  // The earlier response still points at the table's data, which must read the same after the
  // release call.
  EXPECT_EQ(big->bytes(), large);
}

TEST(PageServerMarks, MarkerGoesInFrontOfEveryInlineScript) {
  // The script with src stays as it was, and the markup between the scripts is carried over
  // unchanged.
  EXPECT_EQ(mark_inline_scripts("<script src=a.js></script><script>x</script><p><script>y</script>", "M;"),
            "<script src=a.js></script><script>M;x</script><p><script>M;y</script>");
}

}  // namespace
}  // namespace corvl
