// The invoice commands against the sandbox relay, which checks the account signature.
#include <gtest/gtest.h>

#include "account/account_test_support.hpp"
#include "account/keys.hpp"
#include "account/qr.hpp"
#include "credits/invoice.hpp"
#include "nym/sandbox_test_support.hpp"
#include "wallet/wallet.hpp"
#include "wallet/wallet_key_cache.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// Each test starts from a stored wallet holding the test phrase, in a data home under the base
// fixture's `tmp`, and sends its commands through the sandboxed app `s`. put_phrase swaps the
// account during a test, while sent() and count() look at what the relay received.
class InvoiceCommands : public WalletFixture {
 protected:
  ScopedDataHome home{tmp.path()};
  SandboxedApp s;

  void SetUp() override { put_phrase(kTestPhrase); }
  // The whole wallet is replaced by a fresh one, so nothing set earlier survives; no phrase means
  // a wallet without an account.
  void put_phrase(std::optional<std::string> phrase) {
    Wallet w;
    w.mnemonic = std::move(phrase);
    ASSERT_TRUE(store_wallet(dir, w).ok());
  }
  Result<Json> call(std::string_view name, const Json& args) { return call_command(s.app, name, args); }
  // The last request of that kind as the relay received it.
  Json sent(const std::string& kind) {
    // One copy is held for the whole search, so both iterators belong to the same list.
    auto c = s.sb.counters();
    for (auto it = c.requests.rbegin(); it != c.requests.rend(); ++it)
      if (it->kind == kind) return Json::parse(it->raw);
    return nullptr;
  }
  std::uint64_t count(const std::string& kind) { return s.sb.counters().requests_by_kind[kind]; }
};

TEST_F(InvoiceCommands, RaisesAnInvoiceTheRelayAcceptsAsSigned) {
  auto inv = call("invoice", {{"usd", 5}, {"method", "nyx"}, {"testnet", false}});
  ASSERT_TRUE(inv.ok()) << inv.error_text();
  auto raised = s.sb.invoices();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].account, derive_account_key(kTestPhrase)->fingerprint);  // the relay verified the signature
  EXPECT_EQ(raised[0].usd, 5u);

  Json req = sent("invoice.create");
  // "app" is added when the request is encoded, and "testnet" is left out altogether because the
  // flag is false.
  EXPECT_EQ(keys_of(req),
            (std::vector<std::string>{"v", "kind", "id", "publicKey", "usd", "method", "nonce", "sig", "app"}));
  EXPECT_EQ(keys_of(*inv), (std::vector<std::string>{"invoiceId", "amountUsd", "amountCorvl", "expiresAt",
                                                     "instruction", "options", "checkout", "testnet"}));
  EXPECT_EQ((*inv)["invoiceId"], raised[0].id);
  EXPECT_EQ((*inv)["amountUsd"], 5);
  // 5 dollars at 100000 units each.
  EXPECT_EQ((*inv)["amountCorvl"], 500000);
  EXPECT_EQ((*inv)["expiresAt"], raised[0].expires_at_ms);
  ASSERT_EQ((*inv)["options"].size(), 1u);
  const Json& nym = (*inv)["options"][0];
  EXPECT_EQ(nym["method"], "NYM");
  EXPECT_EQ(nym["qr"], qr_svg_with_logo(nym["uri"].get<std::string>()));
  // No card option was offered, so there is no link to keep.
  EXPECT_EQ((*inv)["checkout"], "");
  EXPECT_EQ((*inv)["testnet"], false);
}

TEST_F(InvoiceCommands, MethodMappingTestnetFlagAndCardLink) {
  // `method` is what the relay must receive, not what was asked for; `testnet` tells both whether
  // the request carries the member and what the invoice reports.
  struct Case {
    Json args;
    const char* method;
    bool testnet;
  } cases[] = {
      {{{"usd", 1}, {"method", "nyx"}, {"testnet", true}}, "nyx", true},
      {{{"usd", 20}, {"method", "card"}, {"testnet", false}}, "card", false},
      {{{"usd", 20}, {"method", "Card"}, {"testnet", false}}, "btc", false},
      {{{"usd", 20}, {"method", "NYX"}, {"testnet", false}}, "btc", false},
      {{{"usd", 20}, {"method", "eth"}, {"testnet", false}}, "btc", false},
      {{{"usd", 20}, {"method", ""}, {"testnet", false}}, "btc", false},
      {{{"usd", 20}, {"method", nullptr}, {"testnet", false}}, "btc", false},
      {{{"usd", 20}, {"testnet", false}}, "btc", false},
  };
  for (const auto& c : cases) {
    auto inv = call("invoice", c.args);
    ASSERT_TRUE(inv.ok()) << c.args.dump() << ": " << inv.error_text();
    // sent() takes the newest request, so each round reads its own although the relay keeps the
    // earlier ones.
    Json req = sent("invoice.create");
    EXPECT_EQ(req["method"], c.method) << c.args.dump();
    EXPECT_EQ(req.contains("testnet"), c.testnet) << c.args.dump();
    if (c.testnet) EXPECT_EQ(req["testnet"], true);
    EXPECT_EQ((*inv)["testnet"], c.testnet);
    const Json& options = (*inv)["options"];
    // Compared as std::string, because == on two const char pointers would compare addresses.
    if (std::string(c.method) == "card") {
      // The relay's link is on the configured domain and passes the check unchanged.
      EXPECT_EQ((*inv)["checkout"],
                "https://pay." + std::string(card_checkout_domain()) + "/checkout/" + (*inv)["invoiceId"].get<std::string>());
      EXPECT_FALSE(options[0].contains("qr"));
    } else if (std::string(c.method) == "btc") {
      // A request that fell back to "btc" yields two options, each with a plain code without a
      // logo.
      ASSERT_EQ(options.size(), 2u);
      for (const auto& o : options) EXPECT_EQ(o["qr"], qr_svg(o["uri"].get<std::string>()));
    }
  }
}

TEST_F(InvoiceCommands, FailuresKeepTheirTexts) {
  // Nothing reaches the relay without an account or with a phrase that does not derive.
  put_phrase(std::nullopt);
  EXPECT_EQ(call("invoice", {{"usd", 5}, {"method", "nyx"}}).error_text(), "no account — create one first");
  put_phrase("abandon abandon abandon");
  EXPECT_EQ(call("invoice", {{"usd", 5}}).error_text(), kInvalidPhrase);
  // 4294967296 is 2^32, one above the largest accepted amount. The stored phrase is still the bad
  // one, so getting this text shows that the amount is checked before the account.
  EXPECT_EQ(call("invoice", {{"usd", 4294967296ull}}).error_text(),
            "invalid args `usd` for command `invoice`: expected a whole number of at most 4294967295");
  EXPECT_EQ(count("invoice.create"), 0u);

  // A wallet that cannot be read says so, rather than that there is no account.
  put_phrase(kTestPhrase);
  forget_wallet_key_for_tests();  // as a process that meets the keyring locked
  // cmd_invoice then finds no mnemonic but a reason in `unread`, and must return that reason
  // instead of the no-account text.
  store->fail_get("the keyring is locked");
  ::testing::internal::CaptureStdout();
  auto locked = call("invoice", {{"usd", 5}});
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(locked.error_text(), "keychain error: the keyring is locked");
  store->fail_get(std::nullopt);

  // The relay's and the transport's texts pass unchanged, for every invoice command.
  s.sb.set_relay(0, {sandbox::RelayMode::Error, "card payments are paused", {}});
  EXPECT_EQ(call("invoice", {{"usd", 5}, {"method", "card"}}).error_text(), "card payments are paused");
  EXPECT_EQ(call("invoice_status", {{"id", "inv_x"}}).error_text(), "card payments are paused");
  // An error reply without a text of its own becomes "server error".
  s.sb.set_relay(0, {sandbox::RelayMode::Error, std::nullopt, {}});
  EXPECT_EQ(call("invoice_cancel", {{"id", "inv_x"}}).error_text(), "server error");
  // Only the card invoice above got as far as the relay; status and cancel are counted under their
  // own kinds.
  EXPECT_EQ(count("invoice.create"), 1u);

  Wallet bad;
  bad.mnemonic = kTestPhrase;
  // Storing the wallet accepts this address; it fails only when a command comes to use it.
  bad.server = "not-an-address";
  ASSERT_TRUE(store_wallet(dir, bad).ok());
  // Both commands get the same arguments and each reads just the ones it knows.
  for (const char* cmd : {"invoice", "invoice_status"}) {
    auto r = call(cmd, {{"usd", 5}, {"id", "inv_x"}});
    EXPECT_TRUE(r.error_text().starts_with("bad server address: ")) << cmd << ": " << r.error_text();
  }
}

TEST_F(InvoiceCommands, StatusFollowsAPaymentWithoutAnAccountAndCancelForgetsIt) {
  auto inv = call("invoice", {{"usd", 5}, {"method", "nyx"}});
  ASSERT_TRUE(inv.ok()) << inv.error_text();
  const std::string id = (*inv)["invoiceId"];
  put_phrase(std::nullopt);  // status and cancel need no account

  auto waiting = call("invoice_status", {{"id", id}});
  ASSERT_TRUE(waiting.ok()) << waiting.error_text();
  // No key, nonce or signature: naming the invoice is enough.
  EXPECT_EQ(keys_of(sent("invoice.status")), (std::vector<std::string>{"v", "kind", "id", "invoiceId", "app"}));
  EXPECT_EQ(sent("invoice.status")["invoiceId"], id);
  EXPECT_EQ(keys_of(*waiting), (std::vector<std::string>{"status", "entitlement", "watch"}));
  EXPECT_EQ((*waiting)["status"], "pending");
  EXPECT_EQ((*waiting)["entitlement"], 0);
  EXPECT_EQ((*waiting)["watch"]["connected"], true);
  EXPECT_EQ((*waiting)["watch"]["mode"], "polling");
  EXPECT_TRUE((*waiting)["watch"]["height"].is_number_unsigned());

  s.sb.set_invoice_faults({.chain_watch_offline = true});
  EXPECT_EQ((*call("invoice_status", {{"id", id}}))["watch"]["connected"], false);

  ASSERT_TRUE(s.sb.mark_invoice_paid(id));
  // A paid invoice is final: it can be neither paid again nor expired.
  EXPECT_FALSE(s.sb.mark_invoice_paid(id));
  EXPECT_FALSE(s.sb.mark_invoice_expired(id));
  auto paid = call("invoice_status", {{"id", id}});
  ASSERT_TRUE(paid.ok()) << paid.error_text();
  EXPECT_EQ((*paid)["status"], "paid");
  EXPECT_EQ((*paid)["entitlement"], 500000);
  // Still 500000, so the refused second payment added nothing.
  EXPECT_EQ(s.sb.entitlement(derive_account_key(kTestPhrase)->public_key_pem), 500000u);  // ready to collect

  // Cancelling is allowed even after payment, and the relay then no longer knows the id.
  auto cancelled = call("invoice_cancel", {{"id", id}});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error_text();
  EXPECT_EQ(*cancelled, (Json{{"ok", true}}));
  EXPECT_EQ(keys_of(sent("invoice.cancel")), (std::vector<std::string>{"v", "kind", "id", "invoiceId", "app"}));
  EXPECT_EQ(call("invoice_cancel", {{"id", id}}).error_text(), "unknown invoice");
  EXPECT_EQ(call("invoice_status", {{"id", id}}).error_text(), "unknown invoice");
}

TEST_F(InvoiceCommands, ExpiredInvoicesAndAnEmptyId) {
  auto inv = call("invoice", {{"usd", 10}, {"method", "card"}});
  ASSERT_TRUE(inv.ok()) << inv.error_text();
  const std::string id = (*inv)["invoiceId"];
  ASSERT_TRUE(s.sb.mark_invoice_expired(id));
  EXPECT_FALSE(s.sb.mark_invoice_paid(id));
  // The whole reply is compared, so `watch` must be present as null even though there is nothing
  // to report.
  EXPECT_EQ(*call("invoice_status", {{"id", id}}), (Json{{"status", "expired"}, {"entitlement", 0}, {"watch", nullptr}}));

  EXPECT_EQ(call("invoice_status", {{"id", ""}}).error_text(), "unknown invoice");
  // The empty id was sent as it stands; the refusal is the relay's and not a local check.
  EXPECT_EQ(sent("invoice.status")["invoiceId"], "");
}

}  // namespace
}  // namespace corvl
