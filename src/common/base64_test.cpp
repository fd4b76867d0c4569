/*
 * Checks encoding and decoding against fixed strings, round trips and exact error texts. decoded
 * turns either outcome into one string, with failures marked by a leading "ERR ", so a single
 * comparison covers both.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

std::string decoded(std::string_view s) {
  auto r = base64_decode(s);
  if (!r) return "ERR " + r.error_text();
  return std::string(r->begin(), r->end());
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  EXPECT_EQ(base64_encode(std::string_view("")), "");
  EXPECT_EQ(base64_encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64_encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  // The six-bit groups are 62, 63 and 60, so both '+' and '/' appear.
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff")), "+/8=");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 0, 37, 74 and on to 222 leave 0, 1 and 2 bytes over in turn, so each ending of the
  // encoder is run.
  for (std::size_t n = 0; n <= all.size(); n += 37) EXPECT_EQ(decoded(base64_encode(all.substr(0, n))), all.substr(0, n));
}

// An input may break more than one rule, so the wanted text also fixes the order of the checks:
// "====" is a bad symbol at offset 0, not an invalid length.
TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Zg", "ERR Invalid padding"},
      {"Zg=", "ERR Invalid padding"},
      {"Zm9vYg", "ERR Invalid padding"},
      {"Zh==", "ERR Invalid last symbol 104, offset 1."},
      {"Zm9=", "ERR Invalid last symbol 57, offset 2."},
      {"Zm9vY", "ERR Invalid input length: 5"},
      {"Zg==\n", "ERR Invalid symbol 10, offset 4."},
      {" Zg==", "ERR Invalid symbol 32, offset 0."},
      {"Zm9v YmFy", "ERR Invalid symbol 32, offset 4."},
      {"Zg==Zg==", "ERR Invalid symbol 61, offset 2."},
      {"Z===", "ERR Invalid symbol 61, offset 1."},
      {"====", "ERR Invalid symbol 61, offset 0."},
      {"Zm-v", "ERR Invalid symbol 45, offset 2."},
      {"Zm9v_mFy", "ERR Invalid symbol 95, offset 4."},
      {"Zg=a", "ERR Invalid symbol 61, offset 2."},
      {"", ""},
      {"Zm8=", "fo"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvl
