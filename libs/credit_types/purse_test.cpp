/*
 * Checks the JSON text form of a purse, the choice of the first purse with coins left, and the
 * count of coins left. The sample values come from ecash_standin and decode, so the full sample
 * reads back equal to itself. Most refusal cases start from that good sample, turned into a Json
 * tree, and alter one thing before the text goes to purse_from_json, which ties each failure to a
 * single cause.
 */
#include "credit_types/purse.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "credit_types/ecash_standin.hpp"

namespace corvl {
namespace {

// Values that decode; `seed` tells them apart.
G1Element g1(std::uint8_t seed) { return ecash_standin::g1(ecash_standin::Bytes32{seed}); }
G2Element g2(std::uint8_t seed) { return ecash_standin::g2(ecash_standin::Bytes64{seed}); }
Scalar scalar(std::uint8_t seed) { return ecash_standin::scalar(ecash_standin::Bytes32{seed}); }

// Only the two counts vary, so purses made with equal arguments compare equal and a test can
// rebuild the expected value instead of keeping it.
Purse sample(std::uint64_t total, std::uint64_t spent) {
  Purse p;
  p.wallet.sig = {g1('a'), g1('b')};
  p.wallet.v = scalar('1');
  p.wallet.expiration_date_timestamp = 1700000000;
  p.wallet.t_type = 2;
  p.wallet.tickets_spent = spent;
  p.user = {scalar('2'), g1('c')};
  p.vk = {g2('d'), {g1('e'), g1('f')}, {g2('0')}};
  p.coin_sigs = {{g1('3'), g1('4')}};
  p.date_sigs = {{g1('5'), g1('6')}, {g1('7'), g1('8')}};
  p.total_coins = total;
  p.expiration_date = 1800000000;
  return p;
}

// `hex` with its last digit changed: the same shape, a check that no longer matches.
std::string spoiled(std::string hex) {
  // The new digit always differs and is still lowercase hex, so length and alphabet stay right: a
  // final 7 becomes 0, a final 0 becomes 1. The text must not be empty, since back() needs a
  // character.
  hex.back() = hex.back() == '0' ? '1' : '0';
  return hex;
}

Json sample_value() { return Json::parse(*purse_to_json(sample(100, 1))); }

TEST(Purse, WritesKeysInOrderAndReadsItBack) {
  std::string text = *purse_to_json(sample(100, 1));
  EXPECT_TRUE(text.starts_with(R"({"wallet":{"signatures":{"sig":{"h":")")) << text;
  EXPECT_NE(text.find(R"(,"total_coins":100,"expiration_date":1800000000})"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  // Blank space around the value is accepted, unlike other trailing text.
  auto back = purse_from_json("  " + text + "\n");
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(*back, sample(100, 1));
  EXPECT_EQ(*purse_to_json(*back), text);

  Json v = sample_value();
  Json arr = Json::array();
  // The array form goes by position, so items() has to give the members in the order purse_to_json
  // wrote them. Sorted keys would put coin_sigs first and the read would fail.
  for (auto& [k, x] : v.items()) arr.push_back(x);
  auto from_array = purse_from_json(arr.dump());
  ASSERT_TRUE(from_array.ok()) << from_array.error_text();
  EXPECT_EQ(*from_array, sample(100, 1));
  // An eighth value after the seven expected ones must be refused.
  arr.push_back(1);
  EXPECT_FALSE(purse_from_json(arr.dump()).ok());
}

TEST(Purse, ReadsStrictly) {
  struct Case {
    const char* name;
    std::function<std::string()> text;
    const char* error;  // nullptr: must parse; "" any error
  };
  // Each text is built by a function, so every case starts from a fresh sample. The duplicate key
  // is spliced into the text because a Json object holds a key once: the closing brace is popped,
  // then a second total_coins and a new brace are added. The numbers sit one past their fields:
  // 4294967296 is 2^32 and 256 is 2^8.
  std::vector<Case> cases = {
      {"extra key", [] { auto v = sample_value(); v["note"] = {1, 2}; return v.dump(); }, nullptr},
      {"missing expiration", [] { auto v = sample_value(); v.erase("expiration_date"); return v.dump(); },
       "missing field `expiration_date`"},
      {"duplicate key", [] { auto t = sample_value().dump(); t.pop_back(); return t + R"(,"total_coins":5})"; }, ""},
      {"short G1", [] { auto v = sample_value(); v["user"]["public_key"]["pk"] = std::string(95, 'a'); return v.dump(); },
       "Could not decode compressed group element"},
      {"upper-case G2", [] { auto v = sample_value(); v["vk"]["alpha"] = std::string(192, 'A'); return v.dump(); },
       "Could not decode compressed group element"},
      {"G1 check spoiled", [] { auto v = sample_value(); v["wallet"]["signatures"]["sig"]["s"] = spoiled(g1('b').hex); return v.dump(); },
       "Could not decode compressed group element"},
      {"G1 in a list spoiled", [] { auto v = sample_value(); v["date_sigs"][1]["h"] = spoiled(g1('7').hex); return v.dump(); },
       "Could not decode compressed group element"},
      {"G2 check spoiled", [] { auto v = sample_value(); v["vk"]["beta_g2"][0] = spoiled(g2('0').hex); return v.dump(); },
       "Could not decode compressed group element"},
      {"bad scalar", [] { auto v = sample_value(); v["wallet"]["signatures"]["v"] = std::string(64, 'g'); return v.dump(); },
       "Could not decode scalar"},
      {"negative coins", [] { auto v = sample_value(); v["total_coins"] = -1; return v.dump(); }, ""},
      {"fractional spent", [] { auto v = sample_value(); v["wallet"]["tickets_spent"] = 1.5; return v.dump(); }, ""},
      {"date over 32 bits", [] { auto v = sample_value(); v["expiration_date"] = 4294967296ull; return v.dump(); }, ""},
      {"t_type over 8 bits", [] { auto v = sample_value(); v["wallet"]["signatures"]["t_type"] = 256; return v.dump(); }, ""},
      {"trailing text", [] { return sample_value().dump() + "x"; }, ""},
      {"not JSON", [] { return std::string("purse"); }, ""},
      {"null", [] { return std::string("null"); }, ""},
  };
  for (const auto& c : cases) {
    auto r = purse_from_json(c.text());
    // The null pointer has to be ruled out first, since the other branch reads through it to tell
    // "any error" from an exact text.
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error_text();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      if (*c.error) {
        EXPECT_EQ(r.error_text(), c.error) << c.name;
      }
    }
  }
}

TEST(Purse, TheFirstSpendablePurseSkipsWhatDoesNotDecodeOrIsSpent) {
  auto text = [](const Purse& p) { return *purse_to_json(p); };
  // This purse has 100 coins left, so only its spoiled key can keep it from being chosen.
  Purse undecodable = sample(100, 0);
  undecodable.user.public_key.hex = spoiled(undecodable.user.public_key.hex);
  // Position 0 does not decode, 1 has 5 - 5 = 0 coins, 2 lacks the keys, and 3 has 3 - 1 = 2 left,
  // so the answer is index 3 in the full list.
  std::vector<std::string> purses = {text(undecodable), text(sample(5, 5)), "{}", text(sample(3, 1))};
  auto found = first_spendable_purse(purses);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 3u);
  EXPECT_EQ(found->second, sample(3, 1));
  EXPECT_FALSE(first_spendable_purse({text(undecodable)}));
}

TEST(Purse, RemainingNeverWraps) {
  EXPECT_EQ(purse_remaining(sample(100, 1)), 99u);
  EXPECT_EQ(purse_remaining(sample(5, 5)), 0u);
  // More spent than held: 5 - 9 in unsigned arithmetic would be a huge number, and 0 is wanted.
  EXPECT_EQ(purse_remaining(sample(5, 9)), 0u);
}

}  // namespace
}  // namespace corvl
