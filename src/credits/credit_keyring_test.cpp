// Redeem and collect against a real keyring that gets locked (tests/with-keyring.sh): each case
// runs in a child with a keyring of its own.
#include <gtest/gtest.h>

#include "account/account_test_support.hpp"
#include "credits/credential_test_support.hpp"
#include "wallet/keyring_test_support.hpp"
#include "wallet/wallet.hpp"
#include "wallet/wallet_key_cache.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// Both tests judge the scenario by the 0 that the child run must return; the environment value
// picks the branch in KeyringCreditScenario.Child.
TEST(KeyringCredit, ALockedKeyringStopsRedeemAndCollectBeforeTheServer) {
  EXPECT_EQ(run_in_own_keyring("KeyringCreditScenario.Child", {"CORVL_CREDIT_SCENARIO=locked"}), 0);
}

TEST(KeyringCredit, AKeyringLockedOnceTheKeyWasReadNoLongerStopsACollect) {
  // Any value other than "locked" takes the second branch there.
  EXPECT_EQ(run_in_own_keyring("KeyringCreditScenario.Child", {"CORVL_CREDIT_SCENARIO=locked-midway"}), 0);
}

// The real store, locking every keyring at its first read once `when` holds.
class LockingStore : public CredentialStore {
 public:
  LockingStore(std::shared_ptr<CredentialStore> inner, std::function<bool()> when)
      : inner_(std::move(inner)), when_(std::move(when)) {}
  // The lock comes before the read is passed on, so the very read that finds `when_` true already
  // meets a locked keyring. `locked_` is set before the attempt, so a lock that fails is reported
  // by this read alone and not tried again.
  Result<std::optional<std::string>> get(std::string_view entry) override {
    if (!locked_ && when_()) {
      locked_ = true;
      if (auto l = lock_every_keyring(); !l) return err("could not lock: " + l.error_text());
    }
    return inner_->get(entry);
  }
  Result<void> set(std::string_view entry, std::string_view label, std::string_view secret) override {
    return inner_->set(entry, label, secret);
  }

 private:
  std::shared_ptr<CredentialStore> inner_;
  std::function<bool()> when_;
  bool locked_ = false;
};

// Member order matters: `home` and `dir` are built from `tmp`, and `installed` from `real`.
// Destruction runs in reverse, so the scoped store and data home end before the directory does.
class KeyringCreditScenario : public CredentialFixture {
 protected:
  TempDir tmp;
  ScopedDataHome home{tmp.path()};
  std::filesystem::path dir = tmp.path() / "com.corvelline.app";
  std::shared_ptr<CredentialStore> real = make_secret_service_store();
  ScopedCredentialStore installed{real};
  Result<Json> call(std::string_view name) { return call_command(s.app, name); }
};

TEST_F(KeyringCreditScenario, Child) {
  const char* scenario = std::getenv("CORVL_CREDIT_SCENARIO");
  if (!scenario) GTEST_SKIP() << "run by the keyring credit tests";
  Wallet w;
  w.mnemonic = kTestPhrase;
  w.server = s.relay(0);
  ASSERT_TRUE(store_wallet(dir, w).ok());
  // Only the prefix is compared, since what follows it is the keyring's own wording.
  const std::string locked_text = "keychain error: ";

  if (std::string_view(scenario) == "locked") {
    s.sb.grant_entitlement(account.public_key_pem, 100000);
    ASSERT_TRUE(call("collect").ok());
    // The first collect showed that collecting works here and used up its grant; this second grant
    // is the credit that must remain untouched after the lock.
    s.sb.grant_entitlement(account.public_key_pem, 100000);
    const std::string before = read_bytes(dir / "wallet.json");
    auto locked = lock_every_keyring();
    ASSERT_TRUE(locked.ok()) << locked.error_text();
    forget_wallet_key_for_tests();  // as a process that meets the keyring locked
    // Taken after the successful collect, so its requests do not count against the locked
    // commands.
    const std::size_t requests = s.sb.counters().requests.size();
    for (const char* command : {"redeem", "coconut_redeem", "collect"}) {
      auto r = call(command);
      EXPECT_TRUE(r.error_text().starts_with(locked_text)) << command << ": " << r.error_text();
    }
    EXPECT_EQ(s.sb.counters().requests.size(), requests);  // nothing reached the server
    EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 100000u);
    EXPECT_EQ(read_bytes(dir / "wallet.json"), before);
  } else {
    s.sb.grant_entitlement(account.public_key_pem, 100000);
    // The predicate turns true once the relay has seen an entitlement request, so a credential
    // read before that request still finds the keyring open.
    ScopedCredentialStore locking{std::make_shared<LockingStore>(real, [this] { return count("entitlement") > 0; })};
    // The wallet key is held since the first read: the books are stored all the same.
    auto r = call("collect");
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ((*r)["collected"], 100000);
    EXPECT_EQ(count("entitlement"), 1u);
    EXPECT_EQ(s.sb.entitlement(account.public_key_pem), 0u);
    EXPECT_EQ(load_wallet(dir).coconut_purses.size(), 1u);
  }
}

}  // namespace
}  // namespace corvl
