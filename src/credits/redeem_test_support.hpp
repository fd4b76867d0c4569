// Tests of spending against the sandbox: a wallet file with the account and relay 0 as its
// server, books minted by the sandbox's issuer, and the redeem requests it received.
#pragma once
#include "account/account_test_support.hpp"
#include "credits/credential_test_support.hpp"
#include "credits/redeem_credential.hpp"
#include "credits/withdrawal.hpp"
#include "wallet/wallet.hpp"

namespace corvl::testing_support {

class RedeemFixture : public CredentialFixture {
 protected:
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "com.corvelline.app";
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  ScopedCredentialStore scoped{store};
  ScopedDataHome home{tmp.path()};
  std::vector<std::string> initial_purses;  // what the wallet holds before the test

  void SetUp() override {
    Wallet w;
    w.mnemonic = kTestPhrase;
    w.server = s.relay(0);
    w.coconut_purses = initial_purses;
    ASSERT_TRUE(store_wallet(dir, w).ok());
  }

  // The purse text of a fresh book of `coins` from the sandbox's issuer (not stored).
  std::string mint(std::uint64_t coins) {
    forget_cached_keys(s.relay(0));
    s.sb.set_credentials([&](auto& c) { c.total_coins = coins; });
    s.sb.grant_entitlement(account.public_key_pem, coins * 1000);
    auto book = s.run(withdraw_ticketbook(s.relay(0), account, s.transport()));
    EXPECT_TRUE(book.ok()) << book.error_text();
    return book ? *purse_to_json(*book) : std::string();
  }
  void set_purses(std::vector<std::string> purses) {
    ASSERT_TRUE(update_wallet(dir, [&](Wallet& w) -> Result<void> {
                  w.coconut_purses = purses;
                  return ok();
                }).ok());
  }
  Result<std::uint64_t> redeem(std::uint64_t coins, std::size_t relay = 0) {
    return s.run(redeem_credential(s.transport(), s.relay(relay), coins));
  }
  std::string session_id() { return derive_session_key(kTestPhrase, 0)->fingerprint; }
  std::vector<Json> redeem_requests() {
    std::vector<Json> out;
    for (auto& r : s.sb.counters().requests)
      if (r.kind == "redeem") out.push_back(Json::parse(r.raw));
    return out;
  }
  sandbox::RelayRequest request_record(const std::string& kind) {
    sandbox::RelayRequest last;
    for (auto& r : s.sb.counters().requests)
      if (r.kind == kind) last = r;
    return last;
  }
};

}  // namespace corvl::testing_support
