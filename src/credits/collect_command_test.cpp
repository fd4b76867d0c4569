#include "credits/collect_command.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "account/account.hpp"
#include "account/account_test_support.hpp"
#include "credits/credential_test_support.hpp"
#include "credits/redeem_test_support.hpp"
#include "credits/kept_books.hpp"
#include "credits/withdrawal.hpp"
#include "nym/server_request.hpp"
#include "runtime/log.hpp"

namespace corvl {
namespace {

using namespace testing_support;

class Collect : public RedeemFixture {
 protected:
  Collect() { initial_purses = {"an older unreadable book"}; }
  Result<Json> collect() { return call_command(s.app, "collect"); }
  void grant(std::uint64_t units) { s.sb.grant_entitlement(account.public_key_pem, units); }
  std::vector<std::string> purses() { return load_wallet(dir).coconut_purses; }
};

TEST_F(Collect, WithdrawsBookByBookWhileEntitlementLasts) {
  struct Case {
    std::uint64_t entitlement, coins, books, collected;
  };
  Case cases[] = {{250000, 100, 3, 300000}, {1500, 4096, 1, 4096000}, {0, 100, 0, 0}};
  std::size_t stored = 1;
  std::uint64_t held = 0;
  for (auto& c : cases) {
    forget_cached_keys(s.relay(0));
    s.sb.set_credentials([&](auto& cs) { cs.total_coins = c.coins; });
    grant(c.entitlement);
    auto before = withdraw_requests().size();
    auto r = collect();
    ASSERT_TRUE(r.ok()) << r.error_text();
    held += c.collected;
    EXPECT_EQ(r->dump(), Json({{"collected", c.collected}, {"held", held}}).dump());
    EXPECT_EQ(withdraw_requests().size() - before, 3 * c.books);
    stored += c.books;
    auto all = purses();
    ASSERT_EQ(all.size(), stored);
    EXPECT_EQ(all[0], "an older unreadable book");  // earlier books keep their places
    EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 0u);
  }
  EXPECT_EQ(count("entitlement"), 3u);
}

TEST_F(Collect, TheServersAnswerWhenAWithdrawalFails) {
  grant(1000000);
  // The second book's first share request is refused.
  s.sb.set_credentials([](auto& c) { c.withdraw_answers[4] = Json{{"Error", {{"message", "not enough entitlement"}}}}; });
  auto r = collect();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r)["collected"], 100000);
  EXPECT_EQ(purses().size(), 2u);

  s.sb.set_credentials([](auto& c) { c.withdraw_answers[8] = Json{{"Error", {{"message", "busy"}}}}; });
  EXPECT_EQ(collect().error_text(), "server: busy");
  EXPECT_EQ(purses().size(), 3u);  // the book before the failure stays stored
  EXPECT_EQ(held_credit_total(), 200000u);
}

TEST_F(Collect, EntitlementThatIsNotAnUnsignedIntegerCountsAsNothing) {
  for (const char* text : {R"({"entitlement":-5})", R"({"entitlement":2.5})", R"({})", R"({"entitlement":"9"})",
                           R"({"entitlement":null})"})
    EXPECT_EQ(entitlement_of(Json::parse(text)), 0u) << text;
  EXPECT_EQ(entitlement_of(Json::parse(R"({"entitlement":18446744073709551615})")), 18446744073709551615ull);
}

TEST_F(Collect, WithoutAnAccountNothingIsSent) {
  Wallet w;
  w.server = s.relay(0);
  ASSERT_TRUE(store_wallet(dir, w).ok());
  EXPECT_EQ(collect().error_text(), "no account — create one first");
  EXPECT_TRUE(s.sb.counters().requests.empty());
}

TEST_F(Collect, ARefusedEntitlementRequestWithdrawsNothing) {
  s.sb.set_relay(0, sandbox::RelayBehaviour{sandbox::RelayMode::Error, "entitlement lookup failed"});
  grant(1000000);
  EXPECT_EQ(collect().error_text(), "entitlement lookup failed");
  EXPECT_EQ(purses().size(), 1u);
  EXPECT_TRUE(withdraw_requests().empty());
}

// The fixture's store, its reads failing while `failing` says so.
class SwitchedStore : public CredentialStore {
 public:
  SwitchedStore(std::shared_ptr<CredentialStore> inner, std::function<bool()> failing)
      : inner_(std::move(inner)), failing_(std::move(failing)) {}
  Result<std::optional<std::string>> get(std::string_view entry) override {
    if (failing_()) return err("the default keyring is locked");
    return inner_->get(entry);
  }
  Result<void> set(std::string_view entry, std::string_view label, std::string_view secret) override {
    return inner_->set(entry, label, secret);
  }

 private:
  std::shared_ptr<CredentialStore> inner_;
  std::function<bool()> failing_;
};

TEST_F(Collect, AKeyringLockedBeforeTheFirstWithdrawalLetsTheServerDebitNothing) {
  grant(100000);
  ScopedCredentialStore locked{std::make_shared<SwitchedStore>(store, [] { return true; })};
  EXPECT_EQ(collect().error_text(), "keychain error: the default keyring is locked");
  EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 100000u);
  EXPECT_TRUE(withdraw_requests().empty());
}

TEST_F(Collect, AStoreThatFailsOnceIsTriedAgain) {
  grant(100000);
  int failures = 1;
  ScopedCredentialStore flaky{std::make_shared<SwitchedStore>(
      store, [&] { return withdraw_requests().size() >= 3 && failures-- > 0; })};
  auto r = collect();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->dump(), Json({{"collected", 100000}, {"held", 100000}}).dump());
  EXPECT_EQ(purses().size(), 2u);
}

TEST_F(Collect, ABookThatCannotBeStoredIsKeptForTheNextCollectOrRedeem) {
  ASSERT_TRUE(init_log(tmp.path() / "logs", LogLevel::Info).ok());
  for (const char* next : {"collect", "redeem"}) {
    grant(100000);
    const std::size_t withdrawn = withdraw_requests().size() + 3;
    // The book's last share is held at the sandbox: it left after its record was stored, so a
    // folder in the place of the temporary file then makes the book's store fail, and every retry.
    s.sb.hold("coconut");
    std::thread blocker([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (std::chrono::steady_clock::now() < until) {
        if (s.sb.held()["coconut"] == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        if (withdraw_requests().size() >= withdrawn) {
          std::filesystem::create_directory(dir / "wallet.json.tmp");
          break;
        }
        s.sb.answer_held("coconut");
        s.sb.wait_until([&](const sandbox::Counters&) { return s.sb.held()["coconut"] == 0; });
      }
      s.sb.release("coconut");
    });
    auto failed = collect();
    blocker.join();
    ASSERT_FALSE(failed.ok()) << next;
    EXPECT_EQ(failed.error_text(), "Is a directory (os error 21)") << next;
    std::filesystem::remove(dir / "wallet.json.tmp");
    EXPECT_EQ(kept_book_count(), 1u) << next;
    EXPECT_EQ(held_credit_total(), 0u) << next;  // not stored yet

    auto r = call_command(s.app, next);
    ASSERT_TRUE(r.ok()) << next << ": " << r.error_text();
    EXPECT_EQ(kept_book_count(), 0u) << next;
    if (std::string_view(next) == "collect") {
      EXPECT_EQ(r->dump(), Json({{"collected", 0}, {"held", 100000}}).dump());  // stored, withdrawn before
      ASSERT_TRUE(update_wallet(dir, [](Wallet& w) -> Result<void> {
                    w.coconut_purses.resize(1);
                    return ok();
                  }).ok());
    } else {
      EXPECT_EQ(r->dump(), Json({{"balance", 100000}, {"held", 0}}).dump());  // stored first, then spent
    }
  }
  const std::string log = read_bytes(tmp.path() / "logs" / "corvelline.log");
  ASSERT_TRUE(init_log(tmp.path() / "logs", LogLevel::Warn).ok());
  EXPECT_NE(log.find("[coconut] could not store a withdrawn 100000-CORVL book"), std::string::npos);
  for (const char* secret : {"secret_key", "tickets_spent", "\"sk\""}) EXPECT_EQ(log.find(secret), std::string::npos);
}


// The issuer takes the entitlement at a book's first share. The program dies right then (the share
// was signed, its reply never arrived): after the restart, the next collect finishes that book from
// the record in the wallet before anything else, and every book of the payment is held.
TEST_F(Collect, ABookCutShortAtItsFirstShareIsFinishedAfterARestart) {
  grant(500000);  // five books of 100 coins
  s.sb.set_credentials([](auto& c) { c.drop_withdraw_replies = 1; });
  const auto lost = s.sb.counters().replies_lost;
  auto pending = asio::co_spawn(s.app.rt.executor(), collect_entitlement(s.transport()), asio::use_future);
  ASSERT_TRUE(s.sb.wait_until([&](const sandbox::Counters& c) { return c.replies_lost > lost; },
                              std::chrono::milliseconds(60000)));
  EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 400000u);  // taken by the first share
  // Stored before the share was asked for: the book's secrets are in the (sealed) wallet.
  auto record = load_wallet(dir).pending_withdrawal;
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE((*record)["sending"].is_object());
  const std::string on_disk = read_bytes(dir / "wallet.json");
  EXPECT_EQ(on_disk.find((*record)["user"]["sk"].get<std::string>()), std::string::npos);
  // The process dies: whatever it held in memory is gone.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < until)
    s.transport().cancel.notify_all();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(pending.get().error_text(), kRequestCancelled);
  forget_cached_keys(s.relay(0));

  TestApp restarted;
  restarted.transport->timing = s.transport().timing;
  auto r = restarted.run(collect_entitlement(*restarted.transport));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->dump(), Json({{"collected", 500000}, {"held", 500000}}).dump());
  EXPECT_EQ(purses().size(), 6u);
  EXPECT_EQ(held_credit_total(), 500000u);
  EXPECT_FALSE(load_wallet(dir).pending_withdrawal.has_value());
  EXPECT_EQ(withdraw_requests().size(), 5u * 3 + 1);  // the lost share's request was asked once more
  EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 0u);
}

// A share's reply with a key twice inside: the request ends at once with the reader's reason (not
// after the 120 s time-out), on the same client, and the next collect finishes the book.
TEST_F(Collect, AShareReplyWithANestedDuplicateKeyFailsAtOnceWithTheReason) {
  grant(200000);
  ASSERT_TRUE(s.run(obtain_credential_keys(s.relay(0), s.transport())).ok());
  const auto clients = s.sb.counters().clients.size();
  s.sb.set_faults([](auto& f) { f.nested_duplicate["coconut"] = 1; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(collect().error_text(), std::string(kUnreadableReply) + "duplicate field `seen`");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kCredentialTimeoutMs / 2));
  EXPECT_EQ(s.sb.counters().clients.size(), clients);

  auto r = collect();
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(held_credit_total(), 200000u);
  EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 0u);
  EXPECT_EQ(s.sb.counters().clients.size(), clients);
}

TEST_F(Collect, AWithdrawalTheServerRefusesDropsItsRecord) {
  grant(200000);
  s.sb.set_credentials([](auto& c) { c.withdraw_answers[2] = Json{{"Error", {{"message", "busy"}}}}; });
  EXPECT_EQ(collect().error_text(), "server: busy");
  EXPECT_FALSE(load_wallet(dir).pending_withdrawal.has_value());
  auto r = collect();  // a fresh withdrawal; the refused book's entitlement is the server's to settle
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r)["collected"], 100000);
}

// A hostile server cannot keep the exclusive-use lock for ever.
TEST_F(Collect, EndlessGrantsAndEndlessKeyListsAreRefused) {
  s.sb.set_credentials([](auto& c) {
    c.total_coins = 1;
    c.authorities = 1;
  });
  grant(UINT64_MAX / 2);
  auto r = s.run(collect_entitlement(s.transport(), 3));
  EXPECT_EQ(r.error_text(), "the server kept granting credential books (3 in one collect) — stopped; check for credit again to go on");
  EXPECT_EQ(purses().size(), 4u);  // what was withdrawn stays

  forget_cached_keys(s.relay(0));
  s.sb.set_credentials([](auto& c) { c.authorities = kMaxAuthorities + 1; });
  const auto before = withdraw_requests().size();
  EXPECT_EQ(collect().error_text(),
            "server listed an implausible number of credential authorities (257) — refusing to withdraw");
  EXPECT_EQ(withdraw_requests().size(), before);
}

}  // namespace
}  // namespace corvl
