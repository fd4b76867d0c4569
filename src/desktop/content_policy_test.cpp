/*
 * Pins the exact policy text, the shape and freshness of nonces, and which placeholders are
 * replaced.
 */
#include "desktop/content_policy.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvl {
namespace {

TEST(ContentPolicy, ElevenDirectivesWithHashesAndNonce) {
  std::string_view hashes[] = {"sha256-AAA=", "sha256-BBB="};
  // The whole string is compared, so a changed order or spacing fails too. Hashes are passed
  // without quotes and gain them in the policy.
  EXPECT_EQ(content_policy(hashes, "N0nce=="),
            "base-uri 'self'; connect-src 'self' ipc:; default-src 'self'; font-src 'self'; frame-src 'none'; "
            "img-src 'self' data: blob:; object-src 'none'; "
            "script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline' 'nonce-N0nce=='; style-src-attr 'unsafe-inline'; "
            "worker-src 'self' blob:");
}

TEST(ContentPolicy, NoncesAreFreshBase64Of16Bytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto n = new_style_nonce();
    // 16 bytes are five groups of three and one byte left over: 5 * 4 + 4 = 24 characters, the
    // last two being padding.
    EXPECT_EQ(n.size(), 24u);
    EXPECT_TRUE(n.ends_with("==")) << n;
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ContentPolicy, NonceReplacesEveryPlaceholderAttributeOnly) {
  const std::string page =
      "<style nonce=\"__STYLE_NONCE__\">a{}</style><p>__STYLE_NONCE__</p>"
      "<style nonce=\"__STYLE_NONCE__\"></style><script>const s = 'nonce=__STYLE_NONCE__';</script>";
  // The bare placeholder in the paragraph and the unquoted one in the script stay, since only the
  // full quoted attribute matches.
  EXPECT_EQ(with_style_nonce(page, "abc+/=="),
            "<style nonce=\"abc+/==\">a{}</style><p>__STYLE_NONCE__</p>"
            "<style nonce=\"abc+/==\"></style><script>const s = 'nonce=__STYLE_NONCE__';</script>");
  EXPECT_EQ(with_style_nonce("<p>no style</p>", "x"), "<p>no style</p>");
}

}  // namespace
}  // namespace corvl
