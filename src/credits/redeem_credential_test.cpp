/*
 * Drives redeem_credential against a sandbox relay and checks three things after a call: the
 * wallet on disk, the requests received and the session balance. The central rule is that the
 * spent purse and the pending payment are stored before sending, so a lost reply leads to a resend
 * and a refusal leaves the coins spent. Faults are set on the sandbox after the purses are minted,
 * because minting talks to the same sandbox. Tests that change the wallet in mid-call hold the
 * request at the relay, write the wallet, then release it.
 */
#include "credits/redeem_credential.hpp"

#include <gtest/gtest.h>

#include "account/account.hpp"
#include "account/account_test_support.hpp"
#include "credits/credential_test_support.hpp"
#include "credits/redeem_test_support.hpp"
#include "credits/trust_flags.hpp"
#include "common/strict_json.hpp"
#include "nym/scripted_client.hpp"
#include "nym/server_request.hpp"
#include "wallet/wallet_key_cache.hpp"

namespace corvl {
namespace {

using namespace testing_support;

using RedeemCredential = RedeemFixture;

TEST_F(RedeemCredential, PaysFromTheFirstSpendablePurseOnlyAndReturnsTheSessionBalance) {
  const std::string thirty = mint(30), hundred = mint(100);
  // The unreadable entry comes first to show that it is skipped when choosing a purse, yet stays
  // in the wallet untouched.
  set_purses({"an unreadable entry", thirty, hundred});
  s.sb.set_session(session_id(), {5000, 0});

  auto r = redeem(100);
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The session starts at 5000 and min(30, 100) coins are paid, which gives 5000 + 30 * 1000 =
  // 35000.
  EXPECT_EQ(*r, 35000u);  // 30 coins, never combined with the next purse
  EXPECT_EQ(s.sb.session(session_id())->balance, 35000u);
  Wallet w = load_wallet(dir);
  EXPECT_EQ(w.coconut_purses, (std::vector<std::string>{"an unreadable entry", hundred}));
  EXPECT_FALSE(w.pending_spend.has_value());

  auto sent = redeem_requests();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> order;
  // Iteration follows the order in which the fields were sent, so this fixes the layout of the
  // request and not just its set of keys.
  for (auto& [k, v] : sent[0].items()) order.push_back(k);
  EXPECT_EQ(order,
            (std::vector<std::string>{"v", "kind", "id", "sessionId", "payment", "pay_info", "spend_date", "app"}));
  EXPECT_EQ(sent[0]["sessionId"], session_id());
  EXPECT_EQ(sent[0]["id"].get<std::string>().size(), 32u);
  ASSERT_EQ(sent[0]["pay_info"].size(), 72u);
  EXPECT_EQ(sent[0]["spend_date"], purse_from_json(thirty)->expiration_date - 86400);
  EXPECT_EQ(request_record("redeem").reply_blocks, 8u);
}

// Paying 100 of 250 coins rewrites the entry at its own index with 150 left. The entry after it
// shows that the order holds, which matters because the first spendable purse pays next.
TEST_F(RedeemCredential, APurseWithCoinsLeftIsReplacedInPlace) {
  const std::string book = mint(250);
  set_purses({book, "after it"});
  ASSERT_TRUE(redeem(100).ok());
  auto purses = load_wallet(dir).coconut_purses;
  ASSERT_EQ(purses.size(), 2u);
  EXPECT_EQ(purse_remaining(*purse_from_json(purses[0])), 150u);
  EXPECT_EQ(purses[1], "after it");
}

TEST_F(RedeemCredential, SpendDateIsOneDayBeforeExpiryAndNeverBelowZero) {
  // The margin is 86400 seconds and the dates are unsigned: 86401 gives 1 and 86400 gives 0, while
  // 86399 must stop at 0 because a plain subtraction would wrap to 4294967295.
  struct Case {
    std::uint32_t expiration, spend_date;
  };
  // The stand-in refuses spend dates after expiry only, so early dates still pay.
  for (Case c : {Case{86400, 0}, Case{86399, 0}, Case{86401, 1}, Case{1800000000, 1800000000 - 86400}}) {
    // The expiry has to be set before minting, since the spend date is worked out from the date
    // carried by the purse.
    s.sb.set_credentials([&](auto& cs) { cs.expiration = c.expiration; });
    set_purses({mint(100)});
    // The sandbox keeps its request log across the cases, so a case checks that the log grew by
    // one.
    auto before = redeem_requests().size();
    ASSERT_TRUE(redeem(100).ok()) << c.expiration;
    ASSERT_EQ(redeem_requests().size(), before + 1);
    EXPECT_EQ(redeem_requests().back()["spend_date"], c.spend_date) << c.expiration;
  }
}

TEST_F(RedeemCredential, ALostReplyResendsTheSamePaymentAndIsChargedOnce) {
  set_purses({mint(100), mint(100)});
  // The server takes the payment and only its reply is lost, so a second charge would show as a
  // balance of 200000.
  s.sb.set_redeem_faults([](auto& f) { f.drop_replies = 1; });
  auto lost = redeem(100);
  ASSERT_FALSE(lost.ok());
  const std::string& e = lost.error_text();
  EXPECT_TRUE(e.find("mixnet") != std::string::npos || e.find("no reply") != std::string::npos ||
              e.find("reconnect") != std::string::npos)
      << e;
  Wallet w = load_wallet(dir);
  ASSERT_TRUE(w.pending_spend.has_value());
  EXPECT_EQ(w.pending_spend->kind, "redeem");
  EXPECT_EQ(w.pending_spend->coins, 100u);
  EXPECT_EQ(w.coconut_purses.size(), 1u);  // the spent purse went with the write-ahead
  // Taken while the payment is still pending, to show that resending it changes nothing in the
  // credit held.
  const std::uint64_t held = held_credit_total();

  auto again = redeem(5);  // whatever the caller wants: the pending payment goes first
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(*again, 100000u);
  EXPECT_EQ(s.sb.session(session_id())->balance, 100000u);
  EXPECT_EQ(held_credit_total(), held);
  EXPECT_FALSE(load_wallet(dir).pending_spend.has_value());
  auto sent = redeem_requests();
  ASSERT_EQ(sent.size(), 2u);
  // Resending builds a new request around the stored payment: the id is fresh, but the fields that
  // make up the payment must be identical for the server to recognise it.
  EXPECT_NE(sent[0]["id"], sent[1]["id"]);
  for (const char* k : {"payment", "pay_info", "spend_date", "sessionId"}) EXPECT_EQ(sent[0][k], sent[1][k]) << k;
}

TEST_F(RedeemCredential, APaymentWhoseReplyDoesNotReadIsResentAndCreditedOnce) {
  set_purses({mint(100)});
  s.sb.set_faults([](auto& f) { f.nested_duplicate["redeem"] = 1; });
  // The payment stays pending only if transport_failure finds one of its words in the error. The
  // duplicate field message has none, so the kUnreadableReply prefix must carry it; rewording that
  // prefix could settle a payment whose outcome is unknown.
  EXPECT_EQ(redeem(100).error_text(), std::string(kUnreadableReply) + "duplicate field `seen`");
  EXPECT_EQ(s.sb.session(session_id())->balance, 100000u);  // the server took it
  ASSERT_TRUE(load_wallet(dir).pending_spend.has_value());

  auto again = redeem(100);
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(*again, 100000u);
  EXPECT_EQ(s.sb.session(session_id())->balance, 100000u);
  EXPECT_FALSE(load_wallet(dir).pending_spend.has_value());
  auto sent = redeem_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["payment"], sent[1]["payment"]);
}

TEST_F(RedeemCredential, APendingSpendWithoutSessionGoesToTheCurrentSessionAndChangesNoPurse) {
  set_purses({mint(100), mint(100)});
  s.sb.set_redeem_faults([](auto& f) { f.drop_replies = 1; });
  ASSERT_FALSE(redeem(100).ok());
  // Removes the stored session so that write_ahead has to fall back to the fingerprint of the
  // session key it derives from the wallet.
  ASSERT_TRUE(update_wallet(dir, [](Wallet& w) -> Result<void> {
                w.pending_spend->session_id.reset();
                return ok();
              }).ok());
  const auto purses = load_wallet(dir).coconut_purses;
  ASSERT_TRUE(redeem(100).ok());
  EXPECT_EQ(redeem_requests().back()["sessionId"], session_id());
  EXPECT_EQ(load_wallet(dir).coconut_purses, purses);
}

// These refusals all return from write_ahead before it stores the wallet, so the file must stay
// the same byte for byte and no request may go out. The kind of a pending spend is compared
// exactly, which is why a capital letter is enough to block the call.
TEST_F(RedeemCredential, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(Wallet&)> wallet;
    std::string error;
  };
  Case cases[] = {
      {"no account", [](Wallet& w) { w.mnemonic.reset(); }, "no account"},
      {"another kind pending",
       [](Wallet& w) { w.pending_spend = PendingSpend{Json(nullptr), {}, 1, 1, "collect", std::nullopt}; },
       "a spend is still pending — retry to complete it first"},
      {"kind differs in letter case",
       [](Wallet& w) { w.pending_spend = PendingSpend{Json(nullptr), {}, 1, 1, "Redeem", std::nullopt}; },
       "a spend is still pending — retry to complete it first"},
      {"no purse with coins", [](Wallet& w) { w.coconut_purses = {"unreadable", purse_text(10, 10)}; },
       "no coconut credential — buy credit first"},
  };
  // Loaded once, so that the changes of one case, such as the removed mnemonic, do not leak into
  // the next.
  const Wallet base = load_wallet(dir);
  for (auto& c : cases) {
    Wallet w = base;
    c.wallet(w);
    ASSERT_TRUE(store_wallet(dir, w).ok());
    const std::string before = read_bytes(dir / "wallet.json");
    EXPECT_EQ(redeem(100).error_text(), c.error) << c.name;
    EXPECT_EQ(read_bytes(dir / "wallet.json"), before) << c.name;
  }
  EXPECT_EQ(count("redeem"), 0u);
}

TEST_F(RedeemCredential, AKeyringLockedBeforeTheKeyIsReadSendsNothing) {
  set_purses({mint(100)});
  const std::string before = read_bytes(dir / "wallet.json");
  // Drops the key kept in memory; otherwise the wallet could be read without asking the store, and
  // the failure set below would not be met.
  forget_wallet_key_for_tests();
  store->fail_get("the default keyring is locked");
  EXPECT_EQ(redeem(100).error_text(), "keychain error: the default keyring is locked");
  store->fail_get(std::nullopt);
  EXPECT_EQ(count("redeem"), 0u);
  EXPECT_EQ(read_bytes(dir / "wallet.json"), before);
}

// The address is parsed after the write-ahead, so the coins are already out of the purse when the
// call fails. The pending spend is then their only record, and the next call with a good address
// pays from it.
TEST_F(RedeemCredential, ABadServerAddressKeepsThePaymentForTheNextCall) {
  set_purses({mint(100)});
  // Called directly because the fixture's helper takes a relay index and cannot pass a malformed
  // address.
  auto r = s.run(redeem_credential(s.transport(), "not an address", 100));
  EXPECT_TRUE(r.error_text().starts_with("bad server address: ")) << r.error_text();
  ASSERT_TRUE(load_wallet(dir).pending_spend.has_value());
  EXPECT_EQ(count("redeem"), 0u);
  ASSERT_TRUE(redeem(100).ok());
  EXPECT_EQ(s.sb.session(session_id())->balance, 100000u);
}

TEST_F(RedeemCredential, AServerRefusalWithoutProofWordsSettlesThePaymentAndKeepsThePurses) {
  set_purses({mint(100), mint(100)});
  s.sb.set_redeem_faults([](auto& f) { f.already_spent = true; });
  // Counted after minting, so that only requests made by the redemption itself can change the
  // number.
  const auto key_requests = count("coconut");
  EXPECT_EQ(redeem(100).error_text(), "payment already spent");
  Wallet w = load_wallet(dir);
  EXPECT_FALSE(w.pending_spend.has_value());
  EXPECT_EQ(w.coconut_purses.size(), 1u);  // the refused coins stay spent
  EXPECT_EQ(count("coconut"), key_requests);  // no key check
}

// Both suffixes are spelled out again because the originals sit in an unnamed namespace. They are
// joined directly to the server's error text, hence the leading space.
constexpr const char* kStaleSuffix =
    " — discarded a stale credential (minted by an earlier server instance); redeem again for the rest";
constexpr const char* kUnconfirmedSuffix = " — could not confirm the credential against the server key; kept it";

// The key compared is the one remembered from the purse that paid. With 100 coins that purse is
// already gone and nothing more is removed; with 250 the entry holding the remaining 150 is
// removed by its exact text. Comparing the wallet's first purse instead would, in the 100 coin
// case, find new_book valid and flag the server.
TEST_F(RedeemCredential, AfterAKeyRotationThePurseThatPaidIsTheOneDiscarded) {
  const std::string refusal = "invalid payment: ZK proof failed — credential not issued under the current key";
  // Emptied by the payment (gone with the write-ahead), or with coins left (dropped as stale).
  for (std::uint64_t old_coins : {100u, 250u}) {
    s.sb.set_credentials([](auto& cs) { cs = {}; });
    const std::string old_book = mint(old_coins);
    // The rotation falls between the two mintings, so old_book carries the former key and new_book
    // the current one.
    s.sb.rotate_credential_keys();
    const std::string new_book = mint(100);
    set_purses({old_book, new_book});
    EXPECT_EQ(redeem(100).error_text(), refusal + kStaleSuffix) << old_coins;
    Wallet w = load_wallet(dir);
    EXPECT_EQ(w.coconut_purses, std::vector<std::string>{new_book}) << old_coins;
    EXPECT_FALSE(w.pending_spend.has_value());
    EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));  // the purse as it now stands is valid: not compared
  }
}

TEST_F(RedeemCredential, AProofRefusalThatCannotBeCheckedKeepsThePurse) {
  struct Case {
    const char* name;
    bool resent;  // a resent payment has no purse to compare
    std::optional<Json> keys_answer;
  };
  Case cases[] = {
      {"resent payment", true, std::nullopt},
      {"key request answered with an error", false, Json{{"Error", {{"message", "keys offline"}}}}},
      {"key request answered with another variant", false, Json{{"Spend", {{"accepted", true}, {"verdict", "?"}}}}},
  };
  for (auto& c : cases) {
    // Clears the canned key answer of the previous case before minting again.
    s.sb.set_credentials([](auto& cs) { cs = {}; });
    set_purses({mint(250)});
    if (c.resent) {  // the first sending never arrives
      s.sb.set_relay(0, sandbox::RelayBehaviour{sandbox::RelayMode::Silent});
      ASSERT_FALSE(redeem(100).ok());
      s.sb.set_relay(0, sandbox::RelayBehaviour{});
    }
    s.sb.set_credentials([&](auto& cs) { cs.keys_answer = c.keys_answer; });
    s.sb.set_redeem_faults([](auto& f) { f = {.refuse_valid = true}; });
    const auto key_requests = count("coconut");
    EXPECT_EQ(redeem(100).error_text(), std::string("invalid payment: ZK proof failed") + kUnconfirmedSuffix)
        << c.name;
    // A resent payment carries no purse key, so the check gives up before asking the server. The
    // other two cases ask once and get no key to compare.
    EXPECT_EQ(count("coconut") - key_requests, c.resent ? 0u : 1u) << c.name;
    Wallet w = load_wallet(dir);
    ASSERT_EQ(w.coconut_purses.size(), 1u) << c.name;  // kept, with the refused coins spent
    EXPECT_EQ(purse_remaining(*purse_from_json(w.coconut_purses[0])), 150u) << c.name;
    EXPECT_FALSE(w.pending_spend.has_value()) << c.name;
    s.sb.set_redeem_faults([](auto& f) { f = {}; });
  }
  EXPECT_FALSE(is_flagged_dishonest(s.relay(0)));
}

// A wallet change by a command that does not take the exclusive lock (set_server, the entry
// gateway) while the payment travels survives the settling write, whatever the server answers.
TEST_F(RedeemCredential, AWalletChangeMadeWhileThePaymentTravelsSurvives) {
  // The payment is held on purpose, so the time limit is raised to keep it from expiring before
  // the release.
  s.transport().timing.redeem_timeout = std::chrono::seconds(60);
  for (bool refused : {false, true}) {
    set_purses({mint(250)});
    s.sb.set_redeem_faults([&](auto& f) { f.already_spent = refused; });
    s.sb.hold("redeem");  // the payment travels until the wallet has changed
    const auto before = count("redeem");
    auto pending = asio::co_spawn(s.app.rt.executor(), redeem_credential(s.transport(), s.relay(0), 100),
                                  asio::use_future);
    ASSERT_TRUE(s.sb.wait_until([&](const sandbox::Counters& c) { 
      auto it = c.requests_by_kind.find("redeem");
      return it != c.requests_by_kind.end() && it->second > before;
    },
                                std::chrono::milliseconds(30000)));
    ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                  w.server = s.relay(1);
                  w.entry_gateway = "a chosen gateway";
                  return ok();
                }).ok());
    // Still waiting here proves that the wallet changed between the write-ahead and the settling.
    // Settling must therefore reload the wallet; storing the copy loaded before sending would
    // bring back the old server and gateway.
    ASSERT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    s.sb.release("redeem");
    auto r = pending.get();
    EXPECT_EQ(r.ok(), !refused) << r.error_text();
    Wallet w = load_wallet(dir);
    EXPECT_EQ(w.server, s.relay(1));
    EXPECT_EQ(w.entry_gateway, "a chosen gateway");
    EXPECT_FALSE(w.pending_spend.has_value());
    ASSERT_EQ(w.coconut_purses.size(), 1u);
    EXPECT_EQ(purse_remaining(*purse_from_json(w.coconut_purses[0])), 150u);
    // Puts relay 0 back, so that the next round's switch to relay 1 is a real change again.
    ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                  w.server = s.relay(0);
                  return ok();
                }).ok());
  }
}

// Settling clears only the payment it sent: one written meanwhile stays for the next call.
TEST_F(RedeemCredential, SettlingLeavesAPendingSpendThatIsNotItsOwn) {
  s.transport().timing.redeem_timeout = std::chrono::seconds(60);
  set_purses({mint(250)});
  s.sb.hold("redeem");  // the payment travels until the other spend is written
  auto pending = asio::co_spawn(s.app.rt.executor(), redeem_credential(s.transport(), s.relay(0), 100),
                                asio::use_future);
  ASSERT_TRUE(s.sb.wait_until([&](const sandbox::Counters& c) { return c.requests_by_kind.count("redeem") > 0; },
                              std::chrono::milliseconds(30000)));
  // It has the same kind as the payment in flight and differs in its other fields, so settling
  // must compare the whole record and not merely the kind.
  const PendingSpend other{Json{{"other", 1}}, std::vector<std::uint8_t>(72, 7), 5, 3, "redeem", "another session"};
  ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                w.pending_spend = other;
                return ok();
              }).ok());
  ASSERT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  s.sb.release("redeem");
  ASSERT_TRUE(pending.get().ok());
  EXPECT_EQ(load_wallet(dir).pending_spend, other);
}

TEST_F(RedeemCredential, AnAnswerThatDoesNotReadKeepsThePaymentForTheNextCall) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> reply;
    std::string error;
  };
  // The first two answers fail while being read, whereas the one with two ids counts as no reply
  // at all. In all three the outcome is unknown, so the payment has to stay pending.
  Case cases[] = {
      {"nested too deep",
       [](const std::string& id) {
         return R"({"v":1,"kind":"redeem","id":")" + id + R"(","balance":)" + std::string(300, '[') +
                std::string(300, ']') + "}";
       },
       std::string(kUnreadableReply) + kJsonTooDeep},
      {"a key twice below the top level",
       [](const std::string& id) {
         return R"({"v":1,"kind":"redeem","id":")" + id + R"(","usage":{"n":1,"n":2},"balance":5})";
       },
       std::string(kUnreadableReply) + "duplicate field `n`"},
      {"id twice", [](const std::string& id) { return R"({"v":1,"id":"x","id":")" + id + R"(","balance":5})"; },
       kNoReplyInTime},
  };
  // Swaps the client under its lock and keeps the connected flag in step. Passing null removes the
  // scripted client, so that the next minting and the final redeem reach the sandbox.
  auto use_client = [&](std::unique_ptr<MixnetClient> c) {
    const bool live = c != nullptr;
    s.run([&]() -> Task<void> {
      auto slot = co_await s.transport().mixnet_client.lock();
      *slot = std::move(c);
    }());
    s.transport().connected = live;
  };
  for (auto& c : cases) {
    // A payment left by the previous case would be resent in place of a new one from the purse
    // minted below.
    ASSERT_TRUE(update_wallet(dir, [](Wallet& w) -> Result<void> {
                  w.pending_spend.reset();
                  return ok();
                }).ok());
    set_purses({mint(100)});
    use_client(std::make_unique<ScriptedClient>(c.reply));
    EXPECT_EQ(redeem(100).error_text(), c.error) << c.name;
    EXPECT_TRUE(load_wallet(dir).pending_spend.has_value()) << c.name;
    use_client(nullptr);
  }
  ASSERT_TRUE(redeem(100).ok());  // the last payment, resent to the sandbox
  // The scripted clients passed nothing to the sandbox, so only the last payment is credited: 100
  // * 1000.
  EXPECT_EQ(s.sb.session(session_id())->balance, 100000u);
}

}  // namespace
}  // namespace corvl
