/*
 * Runs whole withdrawals against sandboxed relays whose credential service can be told to
 * misbehave. Tests set an entitlement and a fault, withdraw, then look at four things: the error
 * text, the number of requests sent, whether the server was flagged and whether its keys are still
 * cached. The last two differ by kind of failure, and that difference is what most of the cases
 * pin down.
 */
#include "credits/withdrawal.hpp"

#include <gtest/gtest.h>

#include <set>

#include "common/base64.hpp"
#include "credits/credential_test_support.hpp"
#include "credits/trust_flags.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// Flags last for the process: each test that gets a server flagged uses a relay of its own.
class Withdrawal : public CredentialFixture {
 protected:
  // Uses the variant that keeps no record; a test picks another relay when it expects the server
  // to be flagged.
  Result<Purse> withdraw(std::size_t relay = 0) {
    return s.run(withdraw_ticketbook(s.relay(relay), account, s.transport()));
  }
  void grant(std::uint64_t units) { s.sb.grant_entitlement(account.public_key_pem, units); }
  void settings(const std::function<void(sandbox::CredentialSettings&)>& f) { s.sb.set_credentials(f); }
};

TEST_F(Withdrawal, HonestBookComesBackSpendableWithSignedRequestsPerAuthority) {
  grant(1000000);
  auto p = withdraw();
  ASSERT_TRUE(p.ok()) << p.error_text();
  auto keys = s.run(obtain_credential_keys(s.relay(0), s.transport()));
  EXPECT_EQ(p->total_coins, 100u);
  EXPECT_EQ(p->expiration_date, keys->expiration_date);
  EXPECT_EQ(p->vk, keys->vk);
  EXPECT_EQ(purse_remaining(*p), 100u);
  EXPECT_TRUE(purse_spend(*p, 1, std::vector<std::uint8_t>(72, 1), keys->expiration_date - 1).ok());
  // 100,000 units are gone for a book of 100 coins, so the entitlement was charged once and not
  // once for each of the three authorities.
  EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 900000u);

  auto sent = withdraw_requests();
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> ids, nonces;
  for (auto& r : sent) {
    std::vector<std::string> order;
    for (auto& [k, v] : r.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"v", "kind", "id", "fed", "publicKey", "nonce", "sig", "app"}));
    EXPECT_EQ(r["fed"], sent[0]["fed"]);  // one request for every authority
    ids.insert(r["id"].get<std::string>());
    nonces.insert(r["nonce"].get<std::string>());
    // Rebuilds the signed text by hand: the account's fingerprint, the operation and the nonce,
    // joined by colons. A change to that layout in the signing code shows up here.
    std::string msg = account.fingerprint + ":withdraw:coconut:" + r["nonce"].get<std::string>();
    auto sig = base64_decode(r["sig"].get<std::string>());
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(Ed25519Key::verify(account.signing_key.public_key(),
                                   std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()), *sig));
    EXPECT_EQ(r["nonce"].get<std::string>().size(), 32u);
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(nonces.size(), 3u);
  // Only withdraw requests carry an object in "fed" and are held to the reply size; other requests
  // of this kind are passed over.
  for (auto& r : s.sb.counters().requests)
    if (r.kind == "coconut" && Json::parse(r.raw)["fed"].is_object()) EXPECT_EQ(r.reply_blocks, 8u);
}

TEST_F(Withdrawal, BookSizeMustBeBetweenOneAnd4096) {
  grant(100000000);
  for (std::uint64_t coins : {0ull, 1ull, 4096ull, 4097ull}) {
    // Without this the keys cached in the round before, with the old size, would be used again and
    // the new setting would not be seen.
    forget_cached_keys(s.relay(0));
    settings([&](auto& c) { c.total_coins = coins; });
    auto p = withdraw();
    if (coins == 1 || coins == 4096) {
      ASSERT_TRUE(p.ok()) << coins << ": " << p.error_text();
      EXPECT_EQ(p->total_coins, coins);
    } else {
      EXPECT_EQ(p.error_text(), "server returned an implausible ticketbook size (" + std::to_string(coins) +
                                    ") — refusing to withdraw");
    }
  }
  // An odd size is refused but is no proof of cheating, so the server stays usable.
  EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));
}

TEST_F(Withdrawal, AnImplausibleSizeStaysCachedAndFailsAgainWithoutAKeyRequest) {
  settings([](auto& c) { c.total_coins = 5000; });
  EXPECT_FALSE(withdraw().ok());
  settings([](auto& c) { c.total_coins = 100; });
  auto again = withdraw();
  // The service already offers 100 coins, yet the cached keys still say 5000. The single request
  // counted below is the key fetch of the first attempt.
  EXPECT_EQ(again.error_text(), "server returned an implausible ticketbook size (5000) — refusing to withdraw");
  EXPECT_EQ(count("coconut"), 1u);
}

TEST_F(Withdrawal, ABadShareFlagsTheServerAndStopsAtThatAuthority) {
  grant(1000000);
  settings([](auto& c) { c.bad_share_from = 2; });
  auto p = withdraw(1);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error_text().starts_with("server issued an invalid credential share (server flagged as dishonest): "))
      << p.error_text();
  // The second authority's share is the bad one, so the third is not asked.
  EXPECT_EQ(withdraw_requests().size(), 2u);
  EXPECT_TRUE(is_flagged_dishonest(s.relay(1)));
  EXPECT_FALSE(cached_keys_entry(s.relay(1)).has_value());
  auto before = s.sb.counters().requests.size();
  EXPECT_EQ(withdraw(1).error_text(), kFlaggedNoWithdraw);
  // The refusal comes from the flag alone: the request count has not moved.
  EXPECT_EQ(s.sb.counters().requests.size(), before);
}

TEST_F(Withdrawal, SharesThatDoNotAggregateFlagTheServer) {
  struct Case {
    std::size_t relay;
    std::function<void(sandbox::CredentialSettings&)> fault;
    std::size_t withdraw_requests;
  };
  Case cases[] = {
      {2, [](auto& c) { c.non_aggregating = true; }, 3},
      {3, [](auto& c) { c.authorities = 0; }, 0},  // no authorities: nothing to aggregate
  };
  grant(1000000);
  for (auto& c : cases) {
    settings(c.fault);
    // The relay's request list grows over the cases, so each case counts only what it added.
    auto before = withdraw_requests().size();
    auto p = withdraw(c.relay);
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(p.error_text().starts_with("server credential failed to aggregate (server flagged as dishonest): "))
        << p.error_text();
    EXPECT_EQ(withdraw_requests().size() - before, c.withdraw_requests);
    EXPECT_TRUE(is_flagged_dishonest(s.relay(c.relay)));
    EXPECT_FALSE(cached_keys_entry(s.relay(c.relay)).has_value());
    // Puts the settings back to their defaults, or the first fault would still be active in the
    // next case.
    settings([](auto& x) { x = {}; });
  }
}

TEST_F(Withdrawal, ServiceRefusalsAndWrongVariants) {
  grant(1000000);
  // An Error reply forgets the keys but does not flag: the next withdrawal fetches keys again.
  settings([](auto& c) { c.withdraw_answers[1] = Json{{"Error", {{"message", "busy"}}}}; });
  EXPECT_EQ(withdraw().error_text(), "server: busy");
  EXPECT_FALSE(cached_keys_entry(s.relay(0)).has_value());
  EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));

  // A Keys reply to a withdraw request keeps the cache.
  auto k = s.run(fetch_credential_keys(s.transport(), s.relay(0), FedKeysRequest{}));
  settings([&](auto& c) { c.withdraw_answers[2] = *fed_response_to_json(*k); });
  EXPECT_EQ(withdraw().error_text(), "unexpected response to Withdraw");
  EXPECT_TRUE(cached_keys_entry(s.relay(0)).has_value());

  // After a key rotation the cached keys no longer match: the service refuses, the keys are
  // forgotten, and the next withdrawal succeeds with the new keys.
  s.sb.rotate_credential_keys();
  // Works on the keys left in the cache by the step before, which is why that step must not have
  // forgotten them.
  auto stale = withdraw();
  EXPECT_EQ(stale.error_text(), "server: withdrawal request does not match the current credential keys");
  EXPECT_FALSE(cached_keys_entry(s.relay(0)).has_value());
  auto fresh = withdraw();
  ASSERT_TRUE(fresh.ok()) << fresh.error_text();
  // Being out of step with the server's keys is not held against it, even after the earlier
  // refusals.
  EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));
}

}  // namespace
}  // namespace corvl
