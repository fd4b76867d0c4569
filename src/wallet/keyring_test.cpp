// Against a real gnome-keyring in a private D-Bus session (tests/with-keyring.sh). The locked and
// gone keyrings run in child processes with their own session, so this keyring stays usable.
#include <gtest/gtest.h>

#include <random>

#include "account/account_test_support.hpp"
#include "account/keys.hpp"
#include "common/base64.hpp"
#include "wallet/credential_store.hpp"
#include "wallet/keyring_test_support.hpp"
#include "wallet/wallet.hpp"
#include "wallet/wallet_key_cache.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// Empty in an ordinary run; run_child sets the variable to choose what the child does.
std::string scenario() {
  const char* s = std::getenv("CORVL_KEYRING_SCENARIO");
  return s ? s : "";
}

// The order of the members matters: the temporary folder must exist before the data home and path
// built from it, and the real store is installed before the app. Destruction runs the other way
// round.
class KeyringFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedDataHome home{tmp.path()};
  std::filesystem::path dir = tmp.path() / "com.corvelline.app";
  ScopedCredentialStore real{make_secret_service_store()};
  TestApp app;
  Result<Json> call(std::string_view name, const Json& args = Json::object()) { return call_command(app, name, args); }
};

using KeyringStore = KeyringFixture;
using KeyringAccount = KeyringFixture;

TEST_F(KeyringStore, EntriesAreMissingUntilSetThenReadBack) {
  auto store = credential_store();
  // A random suffix keeps entries left in the keyring by an earlier run from being found as this
  // one.
  std::string entry = "corvl-test-" + std::to_string(std::random_device{}());
  auto none = store->get(entry);
  ASSERT_TRUE(none.ok()) << none.error_text();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(store->set(entry, "test", "secret text").ok());
  EXPECT_EQ(store->get(entry)->value_or(""), "secret text");
  ASSERT_TRUE(store->set(entry, "test", "replaced").ok());
  EXPECT_EQ(store->get(entry)->value_or(""), "replaced");

  auto key = wallet_key(entry + "-key", "wallet");
  ASSERT_TRUE(key.ok()) << key.error_text();
  // The key is stored as base64 text: 32 bytes are ten groups of three plus two bytes, so 40
  // characters and a last padded group of 4 make 44.
  EXPECT_EQ(store->get(entry + "-key")->value_or("").size(), 44u);
  EXPECT_EQ(*wallet_key(entry + "-key", "wallet"), *key);
}

// Walks one account through its whole life against the real keyring, with a child process reading
// the wallet file halfway.
TEST_F(KeyringAccount, CreateRevealRestoreDeleteAndReadBackAtTheNextStart) {
  auto made = call("account_new", {{"force", false}});
  ASSERT_TRUE(made.ok()) << made.error_text();
  std::string phrase = (*made)["mnemonic"];
  std::string text = read_bytes(dir / "wallet.json");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"v":1,"alg":"aes-256-gcm","nonce":")"));
  EXPECT_EQ((*call("account_reveal"))["mnemonic"], phrase);

  // A second start: a new process reads the same file with the same keyring.
  std::string fingerprint = (*made)["fingerprint"];
  // The child inherits the session bus address, so it reaches the same keyring, and it gets this
  // test's data folder and the fingerprint to expect. Exit status 0 means that its checks passed.
  EXPECT_EQ(run_child({self_exe(), "--gtest_filter=KeyringScenario.Child"},
                      {"CORVL_KEYRING_SCENARIO=readback", "CORVL_EXPECT_FINGERPRINT=" + fingerprint,
                       "CORVL_PARENT_DATA=" + tmp.path().string()},
                      {}),
            0);

  // A public BIP-39 test phrase, which lets the expected fingerprint be derived directly and
  // compared with the one the restore reports.
  const std::string twelve = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  auto restored = call("account_restore", {{"mnemonic", twelve}});
  ASSERT_TRUE(restored.ok()) << restored.error_text();
  EXPECT_EQ((*restored)["fingerprint"], format_short_code(derive_account_key(twelve)->fingerprint));
  EXPECT_EQ((*call("account_reveal"))["mnemonic"], twelve);
  ASSERT_TRUE(call("account_delete").ok());
  EXPECT_EQ(call("account_reveal").error_text(), "no account");
  EXPECT_EQ((*call("local_state"))["account"], nullptr);
}

TEST_F(KeyringAccount, ALockedKeyringFailsEveryCommandAndKeepsTheFile) {
  // Its own D-Bus session and keyring, which it may lock.
  EXPECT_EQ(run_child({(kRepo / "tests" / "with-keyring.sh").string(), self_exe(), "--gtest_filter=KeyringScenario.Child"},
                      {"CORVL_KEYRING_SCENARIO=locked"}, {"CORVL_IN_KEYRING"}),
            0);
}

// Only the child's bus address is replaced, by a socket path that should not exist, so its Secret
// Service calls fail while the parent keeps its own connection. Both share one data folder, which
// is why the parent can compare the file afterwards and still reveal the account.
TEST_F(KeyringAccount, AnUnreachableSecretServiceFailsEveryCommandAndKeepsTheFile) {
  ASSERT_TRUE(call("account_new").ok());
  const std::string before = read_bytes(dir / "wallet.json");
  EXPECT_EQ(run_child({self_exe(), "--gtest_filter=KeyringScenario.Child"},
                      {"CORVL_KEYRING_SCENARIO=gone", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus",
                       "CORVL_PARENT_DATA=" + tmp.path().string()},
                      {}),
            0);
  EXPECT_EQ(read_bytes(dir / "wallet.json"), before);
  EXPECT_TRUE(call("account_reveal").ok());
}

// Every account command fails with a keychain error and leaves wallet.json as it was.
void expect_keychain_errors(TestApp& app, const std::filesystem::path& file) {
  // An empty text would make the comparisons below prove nothing, so the helper stops there. The
  // file is compared after each command, which names the one that changed it.
  const std::string before = read_bytes(file);
  ASSERT_FALSE(before.empty());
  for (const auto& [name, args] : account_commands()) {
    auto r = call_command(app, name, args);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_TRUE(r.error_text().starts_with("keychain error: ")) << name << ": " << r.error_text();
    EXPECT_EQ(read_bytes(file), before) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A suite name of its own lets the filter KeyringScenario.Child pick exactly this test in the
// child process.
class KeyringScenario : public KeyringFixture {};

TEST_F(KeyringScenario, Child) {
  const std::string s = scenario();
  if (s.empty()) GTEST_SKIP() << "run by the keyring tests";
  // The parent's data folder for readback and gone; a new one otherwise.
  const char* parent = std::getenv("CORVL_PARENT_DATA");
  // Optional so that it is built only when a folder was passed, yet lives to the end of the test,
  // over the fixture's own data home.
  std::optional<ScopedDataHome> parent_home;
  if (parent) parent_home.emplace(parent);
  std::filesystem::path data = (parent ? std::filesystem::path(parent) : tmp.path()) / "com.corvelline.app";
  // The account is made while the keyring is still open, because the commands checked at the end
  // need an existing wallet.json to leave alone.
  if (s == "locked") {
    ASSERT_TRUE(call("account_new").ok());
    auto locked = lock_every_keyring();
    ASSERT_TRUE(locked.ok()) << locked.error_text();
    // The key read before the lock is held: this process goes on.
    ASSERT_TRUE(call("account_reveal").ok());
    forget_wallet_key_for_tests();  // as a new process meets the locked keyring
  }
  // Readback is the scenario that expects success, so it returns here; locked and gone go on to
  // the keychain error checks, the first with its own wallet, the second with the parent's.
  if (s == "readback") {
    auto st = call("local_state");
    ASSERT_TRUE(st.ok()) << st.error_text();
    EXPECT_EQ((*st)["account"]["fingerprint"], std::getenv("CORVL_EXPECT_FINGERPRINT"));
    return;
  }
  expect_keychain_errors(app, data / "wallet.json");
}

}  // namespace
}  // namespace corvl
