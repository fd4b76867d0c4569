/*
 * Checks when a cached Keys reply is reused, what a key request contains, and which replies stay
 * out of the cache. The fixture runs obtain_credential_keys against sandbox relays with a fixed
 * clock, and the tests count "coconut" requests to tell a cache hit from a fetch. The cache
 * outlives a single test, so they rely on the base fixture clearing each relay's entry before and
 * after.
 */
#include "credits/credential_keys.hpp"

#include <gtest/gtest.h>

#include "credit_types/ecash_standin.hpp"
#include "credits/credential_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

class CredentialKeys : public CredentialFixture {
 protected:
  Result<FedKeys> obtain(std::size_t relay, std::int64_t now) {
    return s.run(obtain_credential_keys(s.relay(relay), s.transport(), [now] { return now; }));
  }
  // The sandbox's Keys reply stored for relay 0 under another expiration date.
  void cache_with_date(std::uint32_t date, Json reply) { put_cached_keys_entry(s.relay(0), date, std::move(reply)); }
  // Changes total_coins in a fetched reply so that a result read from the cache can be told from a
  // fresh one, which has 100. The direct fetch costs one request and stores nothing.
  Json marked_reply(std::uint64_t coins) {
    auto fetched = s.run(fetch_credential_keys(s.transport(), s.relay(0), FedKeysRequest{}));
    Json j = *fed_response_to_json(*fetched);
    j["Keys"]["total_coins"] = coins;
    return j;
  }
};

TEST_F(CredentialKeys, CachedKeysAreReusedOnlyWhenTheyExpireMoreThanTwoDaysAhead) {
  const std::int64_t now = 1800000000;
  Json stored = marked_reply(77);  // one key request
  struct Case {
    const char* name;
    std::int64_t clock;
    std::uint32_t date;
    bool reused;
  };
  // The fifth row catches 32-bit arithmetic: 4294967195 + 172800 is 4295139995, which would wrap
  // to 172699 and make the entry look fresh. In the third row the clock -5 counts as 0, so the
  // limit is 172800 and a date of 172801 just passes.
  Case cases[] = {
      {"exactly two days", now, static_cast<std::uint32_t>(now + 172800), false},
      {"one second more", now, static_cast<std::uint32_t>(now + 172801), true},
      {"clock before 1970", -5, 172801, true},
      {"clock before 1970, too close", -5, 172800, false},
      {"two days reach past the 32-bit range", 4294967295 - 100, 4294967295, false},
      {"clock past the 32-bit range", 4294967296 + 10, 4294967295, false},
  };
  for (auto& c : cases) {
    cache_with_date(c.date, stored);
    auto before = count("coconut");
    auto k = obtain(0, c.clock);
    ASSERT_TRUE(k.ok()) << c.name << ": " << k.error_text();
    EXPECT_EQ(count("coconut") - before, c.reused ? 0u : 1u) << c.name;
    EXPECT_EQ(k->total_coins, c.reused ? 77u : 100u) << c.name;
  }
  // The last fetch replaced the entry with the service's own reply.
  EXPECT_EQ(cached_keys_entry(s.relay(0))->second["Keys"]["total_coins"], 100);
}

TEST_F(CredentialKeys, KeyRequestAsksForSixtyFourReplyBlocksAndCachesPerServer) {
  ASSERT_TRUE(obtain(0, 0).ok());
  ASSERT_TRUE(obtain(1, 0).ok());
  std::vector<sandbox::RelayRequest> reqs;
  for (auto& r : s.sb.counters().requests)
    if (r.kind == "coconut") reqs.push_back(r);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].reply_blocks, 64u);
  Json sent = Json::parse(reqs[0].raw);
  EXPECT_EQ(sent["fed"], "Keys");
  EXPECT_FALSE(sent.contains("publicKey"));
  EXPECT_EQ(sent["id"].get<std::string>().size(), 32u);
  forget_cached_keys(s.relay(0));
  forget_cached_keys(s.relay(0));  // nothing left: no effect
  EXPECT_FALSE(cached_keys_entry(s.relay(0)).has_value());
  EXPECT_TRUE(cached_keys_entry(s.relay(1)).has_value());
  // Relay 1 still answers from its own entry, so the count stays at the two requests made above.
  ASSERT_TRUE(obtain(1, 0).ok());
  EXPECT_EQ(count("coconut"), 2u);
}

TEST_F(CredentialKeys, WrongAnswersFailAndAreNotCached) {
  struct Case {
    const char* name;
    Json answer;
    const char* error;
  };
  // The withdraw reply needs group elements that decode; otherwise it would fail as a bad reply
  // before reaching the check for the wrong variant.
  const std::string g1 = ecash_standin::g1(ecash_standin::random_bytes32()).hex;
  Case cases[] = {
      {"service error", Json{{"Error", {{"message", "m"}}}}, "server: m"},
      {"withdraw reply", Json{{"Withdraw", {{"blinded", {{"h", g1}, {"c", g1}}}}}}, "unexpected response to Keys"},
      {"spend reply", Json{{"Spend", {{"accepted", false}, {"verdict", "no"}}}}, "unexpected response to Keys"},
  };
  for (auto& c : cases) {
    s.sb.set_credentials([&](sandbox::CredentialSettings& cs) { cs.keys_answer = c.answer; });
    auto k = obtain(0, 0);
    ASSERT_FALSE(k.ok()) << c.name;
    EXPECT_EQ(k.error_text(), c.error) << c.name;
    EXPECT_FALSE(cached_keys_entry(s.relay(0)).has_value()) << c.name;
  }
}

TEST_F(CredentialKeys, AStoredReplyThatNoLongerReadsIsFetchedAgain) {
  // The date is far ahead of clock 0, so the expiry check passes and only the missing key fields
  // force the fetch.
  cache_with_date(4000000000u, Json{{"Keys", {{"note", 1}}}});
  auto k = obtain(0, 0);
  ASSERT_TRUE(k.ok()) << k.error_text();
  EXPECT_EQ(count("coconut"), 1u);
  EXPECT_EQ(cached_keys_entry(s.relay(0))->first, k->expiration_date);
}

}  // namespace
}  // namespace corvl
