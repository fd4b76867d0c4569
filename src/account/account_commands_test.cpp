/*
 * Drives the account commands by name through a test app and compares both the replies and the
 * wallet file left on disk. Most cases store a prepared wallet, call a command, then load the file
 * again or compare its bytes to show what changed and what did not. The fixture points the data
 * folder at a temporary directory and the keyring at a memory store, which can be told to fail.
 * Because the wallet key is cached within the process, tests of a locked keyring must forget it
 * first. The last test needs no fixture and works on the environment variables behind the folder's
 * path.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "account/account.hpp"
#include "account/account_test_support.hpp"
#include "account/data_dir.hpp"
#include "account/qr.hpp"
#include "credit_types/purse.hpp"
#include "nym/server_address.hpp"
#include "wallet/wallet_key_cache.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// `home` is declared before `app`, so the data folder already points at the temporary directory
// when the app is built, and goes back only after the app is gone.
class AccountCommands : public WalletFixture {
 protected:
  ScopedDataHome home{tmp.path()};
  TestApp app;

  Result<Json> call(std::string_view name, const Json& args = Json::object()) { return call_command(app, name, args); }
  void put(const Wallet& w) { ASSERT_TRUE(store_wallet(dir, w).ok()); }
  // Sets two fields that an account change must keep, server and entry gateway, and two it must
  // reset, session index and alternates.
  Wallet with_connection() {
    Wallet w;
    w.server = "stored.server@gw";
    w.entry_gateway = "gw-7";
    w.session_index = 4;
    w.server_alternates = {"alt"};
    return w;
  }
};

TEST_F(AccountCommands, FreshInstallationHasNoAccount) {
  // The later checks on `dir` and `file()` mean something only if the commands use this same
  // folder.
  ASSERT_EQ(*app_data_dir(), dir);
  auto st = call("local_state");
  ASSERT_TRUE(st.ok()) << st.error_text();
  // Comparing dumped text also fixes the order of the keys, which a comparison of values might
  // not.
  EXPECT_EQ(st->dump(), Json({{"account", nullptr}, {"server", resolve_server_address(Wallet{})}, {"held", 0}}).dump());
  EXPECT_EQ(call("account_reveal").error_text(), "no account");
  EXPECT_EQ(call("account_migrate_qr").error_text(), "no account");
  EXPECT_EQ(call("open_account_security").error_text(), "the native account-security screen is iOS-only");
  EXPECT_EQ(require_account().error_text(), "no account — create one first");
  // None of the calls above may create a wallet file just by looking for one.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(AccountCommands, NewAccountIsStoredAndReadBackAfterARestart) {
  put(with_connection());
  auto made = call("account_new", {{"force", false}});
  ASSERT_TRUE(made.ok()) << made.error_text();
  std::string phrase = (*made)["mnemonic"];
  // 23 spaces separate 24 words.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
  auto keys = *derive_account_key(phrase);
  EXPECT_EQ((*made)["fingerprint"], format_short_code(keys.fingerprint));
  // Replies keep the order in which keys were inserted; sorted keys would put "fingerprint" first.
  EXPECT_EQ(made->begin().key(), "mnemonic");

  EXPECT_EQ(read_bytes(file()).find('\n'), std::string::npos);
  Wallet w = load_wallet(dir);  // a fresh load, as at the next start
  EXPECT_EQ(w.mnemonic, phrase);
  EXPECT_EQ(w.server, "stored.server@gw");
  EXPECT_EQ(w.entry_gateway, "gw-7");
  // The stored index was 4. A new account starts again at 0 and also loses the alternates.
  EXPECT_EQ(w.session_index, 0u);
  EXPECT_TRUE(w.server_alternates.empty());

  EXPECT_EQ(*call("account_reveal"), Json({{"mnemonic", phrase}}));
  auto st = *call("local_state");
  EXPECT_EQ(st.dump(), Json({{"account", {{"fingerprint", format_short_code(keys.fingerprint)}, {"sessionIndex", 0}}},
                             {"server", "stored.server@gw"},
                             {"held", 0}})
                           .dump());
  auto qr = *call("account_migrate_qr");
  EXPECT_EQ(qr["mnemonic"], phrase);
  EXPECT_EQ(qr["qr"], qr_svg(phrase));
  EXPECT_EQ(require_account()->fingerprint, keys.fingerprint);

  // A missing "force" reads as false. The phrase held here does not count as e-cash, so the
  // account is replaced without confirmation.
  auto again = call("account_new", Json::object());  // no purses: replaced at once
  ASSERT_TRUE(again.ok());
  EXPECT_NE((*again)["mnemonic"], phrase);
}

TEST_F(AccountCommands, HeldECashGuardsEveryAccountChange) {
  Wallet spent = with_connection();
  spent.mnemonic = kTestPhrase;
  // All 5 of its 5 coins are spent, so the purse is worth nothing, yet its mere presence must stop
  // the change.
  spent.coconut_purses = {purse_text(5, 5)};
  Wallet pending = with_connection();
  pending.pending_spend = PendingSpend{Json(nullptr), {}, 1, 1, "redeem", std::nullopt};
  // The two wallets trip the guard separately, one by a purse and the other by a pending spend.
  for (const Wallet& held : {spent, pending}) {
    put(held);
    const std::string before = read_bytes(file());
    for (auto [name, args] : std::vector<std::pair<const char*, Json>>{
             {"account_new", Json::object()},
             {"account_restore", {{"mnemonic", "not a phrase"}, {"force", false}}},
             {"account_delete", {{"force", false}}}}) {
      auto r = call(name, args);
      ASSERT_FALSE(r.ok()) << name;
      // The restore case carries an invalid phrase but still gets the held-credit text, which
      // proves that the guard comes before the phrase check.
      EXPECT_EQ(r.error_text(), kHeldCreditText) << name;
      EXPECT_EQ(read_bytes(file()), before) << name;
    }
  }
  EXPECT_EQ(kHeldCreditText.size(), 184u);
  put(spent);
  // 5 coins less 5 spent leaves 0 units, although the same wallet was refused above.
  EXPECT_EQ(held_credit_total(), 0u);
  EXPECT_EQ(*call("local_state")->find("held"), 0);

  // Force passes the guard, then the phrase fails inside the change. The purse must still be in
  // the file afterwards.
  auto bad = call("account_restore", {{"mnemonic", "not a phrase"}, {"force", true}});
  EXPECT_EQ(bad.error_text(), "that is not a valid recovery phrase — check the words and their order");
  EXPECT_EQ(load_wallet(dir).coconut_purses.size(), 1u);

  ASSERT_TRUE(call("account_new", {{"force", true}}).ok());
  Wallet after = load_wallet(dir);
  EXPECT_TRUE(after.coconut_purses.empty());
  EXPECT_EQ(after.server, "stored.server@gw");
}

TEST_F(AccountCommands, RestoreNormalisesAndDeleteKeepsTheConnection) {
  put(with_connection());
  // Twelve words with mixed case, a tab, repeated blanks and a line break must come out as the
  // plain `kTestPhrase`.
  auto r = call("account_restore", {{"mnemonic", "  ABANDON abandon\tabandon abandon abandon abandon abandon abandon "
                                                 "abandon abandon   abandon About \n"}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->dump(), Json({{"fingerprint", format_short_code(derive_account_key(kTestPhrase)->fingerprint)},
                             {"balance", 0}})
                           .dump());
  EXPECT_EQ((*call("account_reveal"))["mnemonic"], kTestPhrase);
  EXPECT_EQ(load_wallet(dir).session_index, 0u);

  auto d = call("account_delete", Json::object());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, Json({{"ok", true}}));
  Wallet w = load_wallet(dir);
  EXPECT_FALSE(w.mnemonic);
  EXPECT_EQ(w.server, "stored.server@gw");
  EXPECT_EQ(w.entry_gateway, "gw-7");

  // With the file gone, deleting has nothing to clear, but it still stores a wallet and so creates
  // the file again.
  std::filesystem::remove(file());
  ASSERT_TRUE(call("account_delete", Json::object()).ok());  // no account, no purses: still rewrites
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST_F(AccountCommands, AStoredPhraseThatNoLongerParses) {
  Wallet w;
  w.mnemonic = "abandon zebra";
  put(w);
  EXPECT_EQ(call("local_state").error_text(), "that is not a valid recovery phrase — check the words and their order");
  // Revealing does not derive keys, so the broken phrase stays readable while the commands that
  // need keys refuse it.
  EXPECT_EQ(*call("account_reveal"), Json({{"mnemonic", "abandon zebra"}}));
  EXPECT_EQ(require_account().error_text(), "that is not a valid recovery phrase — check the words and their order");
}

TEST_F(AccountCommands, HeldCreditCountsCoinsLeftAndSaturates) {
  // Only the first purse counts: 100 coins give 100000. The second is used up, the third is not
  // JSON, and the last has more spent than it held, which must count as 0 and not wrap.
  EXPECT_EQ(sum_held_units({purse_text(100, 0), purse_text(7, 7), "not json", purse_text(3, 9)}, 0), 100000u);
  EXPECT_EQ(sum_held_units({purse_text(UINT64_MAX, 0)}, 0), UINT64_MAX);
  // Each product still fits, ending in 551000 against the limit's 551615, so here it is the
  // addition of the second purse that saturates. The line above covers the multiplication.
  EXPECT_EQ(sum_held_units({purse_text(UINT64_MAX / 1000, 0), purse_text(UINT64_MAX / 1000, 0)}, 5), UINT64_MAX);
  EXPECT_EQ(sum_held_units({}, 42), 42u);

  // Values of the right shape that do not decode are no credit, and the file keeps them as they are.
  Purse undecodable = dummy_purse(50, 0);
  // Swapping the last hex digit leaves valid hex of the same length, so the purse passes as text
  // and fails only when its value is decoded.
  undecodable.vk.alpha.hex.back() = undecodable.vk.alpha.hex.back() == '0' ? '1' : '0';
  EXPECT_EQ(sum_held_units({*purse_to_json(undecodable)}, 0), 0u);

  Wallet w;
  w.coconut_purses = {purse_text(100, 0), purse_text(10, 0), "{}", *purse_to_json(undecodable)};
  put(w);
  const std::string before = read_bytes(file());
  // 100 and 10 coins left make 110000; the "{}" and the undecodable purse add nothing.
  EXPECT_EQ(held_credit_total(), 110000u);
  EXPECT_EQ((*call("local_state"))["held"], 110000);
  // Reading the sum must not drop or rewrite the entries that could not be decoded.
  EXPECT_EQ(read_bytes(file()), before);
}

TEST_F(AccountCommands, KeychainFailureFailsEveryCommandAndKeepsTheFile) {
  Wallet w = with_connection();
  w.mnemonic = kTestPhrase;
  put(w);
  const std::string before = read_bytes(file());
  // `put` left the key in the process cache. Without forgetting it, the commands would never ask
  // the failing store.
  forget_wallet_key_for_tests();  // a keyring locked before this process read the key
  store->fail_get("the keyring is locked");
  for (const auto& [name, args] : account_commands()) {
    ::testing::internal::CaptureStdout();
    auto r = call(name, args);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error_text(), "keychain error: the keyring is locked") << name;
  }
  EXPECT_EQ(require_account().error_text(), "keychain error: the keyring is locked");
  // This function has no way to report an error, so a locked keyring shows as 0.
  EXPECT_EQ(held_credit_total(), 0u);
  EXPECT_EQ(read_bytes(file()), before);
  // A failed read must not be taken for a missing key. Making a new one would leave the existing
  // file undecryptable.
  EXPECT_EQ(store->sets(), 1);  // only the key made by the first store
}

// The memory store, noting the thread of every call.
class ThreadNotingStore : public MemoryCredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override {
    // Noted before the lookup, so calls that fail are recorded as well.
    note();
    return MemoryCredentialStore::get(entry);
  }
  Result<void> set(std::string_view entry, std::string_view label, std::string_view secret) override {
    note();
    return MemoryCredentialStore::set(entry, label, secret);
  }
  std::vector<std::thread::id> threads() {
    // Returns a copy made under the lock, because commands may add entries from other threads.
    std::lock_guard l(mu_);
    return threads_;
  }

 private:
  void note() {
    std::lock_guard l(mu_);
    // Runs on the thread that called the store, so this is the id of whoever asked for the key.
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex mu_;
  std::vector<std::thread::id> threads_;
};

TEST_F(AccountCommands, TheWalletKeyIsReadOnceAndNeverOnTheCallingThread) {
  auto noting = std::make_shared<ThreadNotingStore>();
  ScopedCredentialStore use{noting};
  Wallet w = with_connection();
  w.mnemonic = kTestPhrase;
  put(w);  // on this thread, as a test
  // Marks where the test's own store calls end, so that the thread check at the end skips them.
  const std::size_t by_test = noting->threads().size();
  forget_wallet_key_for_tests();  // as a new process finds the keyring locked
  noting->fail_get("the keyring is locked");
  const int commands = static_cast<int>(account_commands().size());
  for (const auto& [name, args] : account_commands()) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(call(name, args).error_text(), "keychain error: the keyring is locked") << name;
    ::testing::internal::GetCapturedStdout();
  }
  // Every failed lookup went to the store; none was kept.
  EXPECT_EQ(noting->gets(), 1 + commands);

  noting->fail_get(std::nullopt);
  for (int round = 0; round < 2; ++round)
    for (const auto& [name, args] : account_commands()) {
      auto r = call(name, args);
      // "no account" is allowed because the list is run twice and a deletion along the way removes
      // the phrase for the commands after it.
      EXPECT_TRUE(r.ok() || r.error_text() == "no account") << name << ": " << r.error_text();
    }
  // Two full rounds add just one lookup: the first command reads the key and the rest use the
  // cached one.
  EXPECT_EQ(noting->gets(), 2 + commands);  // the unlock was seen at once, then the key was kept
  EXPECT_EQ(noting->sets(), 1);

  // Once read, a keyring locked later no longer stops the wallet.
  noting->fail_get("the keyring is locked");
  ASSERT_TRUE(call("local_state").ok());
  EXPECT_EQ(noting->gets(), 2 + commands);
  auto threads = noting->threads();
  // Every store call made by a command must come from a thread other than this one, so that a slow
  // keyring cannot block the caller.
  for (std::size_t i = by_test; i < threads.size(); ++i) EXPECT_NE(threads[i], std::this_thread::get_id());
}

TEST(DataDir, NamesTheFolderWithoutCreatingIt) {
  const char* home = std::getenv("HOME");
  // Copied into a string because later `setenv` calls may invalidate the pointer from `getenv`.
  std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;

  ::setenv("XDG_DATA_HOME", "/nonexistent/data", 1);
  EXPECT_EQ(app_data_dir()->string(), "/nonexistent/data/com.corvelline.app");
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/data"));
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_DATA_HOME is ignored, and the path falls back to .local/share under HOME.
  EXPECT_EQ(app_data_dir()->string(), "/home/someone/.local/share/com.corvelline.app");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is no folder to name. Commands pass this error on, while the
  // held total answers 0.
  EXPECT_EQ(app_data_dir().error_text(), "unknown path");
  TestApp app;
  EXPECT_EQ(call_command(app, "local_state").error_text(), "unknown path");
  EXPECT_EQ(held_credit_total(), 0u);

  // Both variables are unset by now, so one that was not set at the start needs no restoring.
  if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  if (saved_xdg) ::setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);
}

}  // namespace
}  // namespace corvl
