#include "nym/standin/recipient.hpp"

#include <gtest/gtest.h>

#include "nym/standin/base58.hpp"
#include "nym/standin/ed25519_point.hpp"
#include "nym/standin/keys.hpp"

namespace corvl {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base58, KnownVectorsAndRoundTrip) {
  struct Case {
    std::vector<std::uint8_t> raw;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0}, "1"},
      {{0, 0, 1}, "112"},
      {bytes("Hello World!"), "2NEpo7TZRRrLZSi2U"},
      {{0xff, 0xff}, "LUv"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(base58_encode(c.raw), c.text);
    EXPECT_EQ(base58_decode(c.text), c.raw) << c.text;
  }
  for (auto bad : {"0", "O", "I", "l", "abc+", "ä"}) EXPECT_FALSE(base58_decode(bad)) << bad;
}

Key32 encoded(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
  Key32 k{};
  for (auto [i, v] : set) k[i] = v;
  return k;
}

TEST(Ed25519Point, DecodesAsTheStandardSays) {
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(is_ed25519_point(fresh_key_pair(KeyKind::Ed25519)->public_key));
  EXPECT_TRUE(is_ed25519_point(encoded({{0, 1}})));               // y = 1, x = 0: the neutral point
  EXPECT_FALSE(is_ed25519_point(encoded({{0, 1}, {31, 0x80}})));  // x = 0 with the sign bit set
  EXPECT_FALSE(is_ed25519_point(encoded({{0, 2}})));              // y = 2 has no x on the curve
  Key32 p{};                                                      // y = p = 2^255 - 19: not canonical
  p.fill(0xff);
  p[0] = 0xed;
  p[31] = 0x7f;
  EXPECT_FALSE(is_ed25519_point(p));
  p[0] = 0xec;  // y = p - 1 = -1: x = 0, a valid point
  EXPECT_TRUE(is_ed25519_point(p));
}

TEST(Recipient, ParsesTheAddressForm) {
  auto id = fresh_key_pair(KeyKind::Ed25519)->public_key;
  auto enc = fresh_key_pair(KeyKind::X25519)->public_key;
  auto gw = fresh_key_pair(KeyKind::Ed25519)->public_key;
  std::string good = key_text(id) + "." + key_text(enc) + "@" + key_text(gw);
  auto r = parse_recipient(good);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(recipient_text(*r), good);

  Key32 off_curve{};
  off_curve[0] = 2;
  std::string bad_inputs[] = {
      key_text(id) + "." + key_text(enc),                                       // no gateway
      key_text(id) + "@" + key_text(gw),                                        // no encryption key
      key_text(id) + "." + key_text(enc) + "@" + key_text(off_curve),           // gateway off the curve
      key_text(off_curve) + "." + key_text(enc) + "@" + key_text(gw),           // identity off the curve
      key_text(id) + "." + key_text(enc) + "@" + key_text(gw) + "@x",           // two '@'
      key_text(id) + "." + key_text(enc) + "@" + base58_encode(std::vector<std::uint8_t>(31, 7)),  // 31 bytes
      " " + good,                                                               // the parser does not trim
  };
  for (auto& b : bad_inputs) EXPECT_FALSE(parse_recipient(b)) << b;
  // The encryption key is any 32 bytes.
  EXPECT_TRUE(parse_recipient(key_text(id) + "." + key_text(off_curve) + "@" + key_text(gw)));
}

}  // namespace
}  // namespace corvl
