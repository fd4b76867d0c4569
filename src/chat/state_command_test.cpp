/*
 * Checks the announcement caches directly through store_server_info, and the whole state command
 * through call_command with a wallet in a temporary folder and a sandboxed relay. A test usually
 * writes a wallet, sets what the relay answers, runs the command and then looks at the reply, the
 * request counts and the files. Since the announcement caches belong to the process and the
 * catalogue cache to the Transport, a cached catalogue suppresses further models requests until
 * forget_server_info is called. Tests that change the relay's answer halfway depend on this.
 */
#include "chat/state_command.hpp"

#include <gtest/gtest.h>

#include "account/account_test_support.hpp"
#include "account/keys.hpp"
#include "nym/server_info.hpp"
#include "credit_types/purse.hpp"
#include "runtime/version_cell.hpp"
#include "nym/sandbox_test_support.hpp"
#include "wallet/wallet.hpp"
#include "relay_state.hpp"
#include "wallet/wallet_key_cache.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

TEST(ServerInfo, AModelsReplyOverwritesAllFourValues) {
  store_server_info(Json::parse(R"({"update":{"required":true,"url":"u"},"testnet":true,"faucetUrl":"https://f",
                                    "card":{"enabled":true},"serverVersion":"1.2.3"})"));
  // A reference to the shared caches, so the checks after each later store_server_info call see
  // the new values.
  auto& info = server_info();
  EXPECT_EQ(info.update.get()->dump(), R"({"required":true,"url":"u"})");
  EXPECT_TRUE(info.testnet.get().testnet);
  EXPECT_EQ(info.testnet.get().faucet_url, "https://f");
  EXPECT_EQ(info.card.get()->dump(), R"({"enabled":true})");
  EXPECT_EQ(info.server_version.get(), "1.2.3");

  // Values of the wrong kind empty their cache.
  for (const char* reply : {R"({"update":{"required":false},"testnet":"yes","faucetUrl":7,"card":[1],
                                "serverVersion":5})",
                            R"({"update":{"required":1},"card":"card"})", R"({"update":true})"}) {
    // The first reply has all four values in an unusable form, the second has the number 1 where a
    // boolean is needed and a card that is text, and the third has an update that is not an
    // object. What a reply leaves out must end up empty too.
    store_server_info(Json::parse(reply));
    EXPECT_FALSE(info.update.get()) << reply;
    EXPECT_FALSE(info.testnet.get().testnet) << reply;
    EXPECT_FALSE(info.testnet.get().faucet_url) << reply;
    EXPECT_FALSE(info.card.get()) << reply;
    EXPECT_FALSE(info.server_version.get()) << reply;
  }
}

TEST(ServerInfo, ServerVersionKeepsItsFirst32Characters) {
  EXPECT_EQ(first_chars(std::string(40, 'v'), 32), std::string(32, 'v'));
  EXPECT_EQ(first_chars("short", 32), "short");
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "é";  // two bytes each
  // 32 characters of two bytes each make 64 bytes; a limit counted in bytes would keep only 16
  // characters.
  EXPECT_EQ(first_chars(wide, 32).size(), 64u);
  // The emoji takes four bytes but counts as one character, and it must not be cut in the middle.
  EXPECT_EQ(first_chars("a😀b", 2), "a😀");
  Json reply = Json::object();
  reply["serverVersion"] = wide;
  store_server_info(reply);
  EXPECT_EQ(server_info().server_version.get()->size(), 64u);
}

// Members are built in the order they are declared, so home is in place before the app s is
// created and is released after it.
class StateCommand : public WalletFixture {
 protected:
  ScopedDataHome home{tmp.path()};
  SandboxedApp s;

  // Cleared before and after each test, because the announcements would otherwise leak from one
  // test into the next within the same process.
  void SetUp() override { s.run(forget_server_info(s.transport())); }
  void TearDown() override { s.run(forget_server_info(s.transport())); }
  Json state() {
    auto r = call_command(s.app, "state");
    // ASSERT_TRUE cannot be used in a function that returns a value. A failed command is recorded
    // here and a null Json returned, so the checks that follow fail as well.
    EXPECT_TRUE(r) << r.error_text();
    return r ? *r : Json();
  }
  void put(const Wallet& w) { ASSERT_TRUE(store_wallet(dir, w).ok()); }
  // Returns the keys of session 3, the same session the command derives from this wallet. Tests
  // use their fingerprint to give that session a balance on the relay.
  SessionKeys with_account(std::vector<std::string> purses = {}) {
    Wallet w;
    w.mnemonic = kTestPhrase;
    w.session_index = 3;
    w.coconut_purses = std::move(purses);
    put(w);
    return *derive_session_key(kTestPhrase, 3);
  }
  std::uint64_t sent(const std::string& kind) { return s.sb.counters().requests_by_kind[kind]; }
};

TEST_F(StateCommand, UnreachableServerOnAFreshInstallDegradesToLocalState) {
  // The relay takes the request and never answers, so the command has to run into its models
  // timeout.
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  Json want = Json::object();
  want["devBuild"] = false;
  want["appVersion"] = app_version();
  want["serverVersion"] = nullptr;
  want["storefront"] = nullptr;
  want["update"] = nullptr;
  want["account"] = nullptr;
  want["balance"] = 0;
  want["held"] = 0;
  want["tiers"] = Json::array({5, 10, 20, 50});
  want["fakePayments"] = false;
  want["gateway"] = "btcpay";
  want["testnet"] = false;
  want["faucetUrl"] = nullptr;
  want["card"] = nullptr;
  want["models"] = Json::array();
  want["server"] = s.relay();
  want["serverAlternates"] = Json::array();
  // The dumps are compared as text, which fixes the order of the keys and the nulls as well as the
  // values.
  EXPECT_EQ(state().dump(), want.dump());
  EXPECT_TRUE(s.sb.wait_until([](auto& c) { return c.requests.size() == 1; }));
  EXPECT_EQ(sent("models"), 1u);
  // No session is asked about: there is no account, and the failed models request would have ruled
  // it out anyway.
  EXPECT_EQ(sent("session.status"), 0u);
}

TEST_F(StateCommand, ALockedKeyringIsNamedNotShownAsNoAccount) {
  with_account({purse_text(5, 0)});
  EXPECT_FALSE(state().contains("locked"));
  store->fail_get("the keyring is locked");
  // The wallet key is cached in the process. Without dropping it the wallet would still open, and
  // the failing key store would never be noticed.
  forget_wallet_key_for_tests();  // as a process that meets the lock
  Json locked = state();
  EXPECT_EQ(locked["locked"], true);
  // The account is null just as on a fresh install; "locked" is the only thing that tells the two
  // apart.
  EXPECT_TRUE(locked["account"].is_null());
  store->fail_get(std::nullopt);
  // Once the key store answers again the same file opens, and the held 5000 show that the locked
  // call did not damage or replace it.
  Json back = state();
  EXPECT_FALSE(back.contains("locked"));
  EXPECT_EQ(back["held"], 5000);
}

TEST_F(StateCommand, ADamagedWalletFileIsNamedWithItsKeptCopy) {
  with_account({purse_text(5, 0)});
  EXPECT_FALSE(state().contains("walletUnreadable"));
  // Kept in memory so that the backup can be compared byte for byte with the damaged file at the
  // end.
  const std::string sealed = read_bytes(file());
  write_bytes(file(), sealed.substr(0, sealed.size() / 2));  // cut short, as by a crash mid-write
  Json first = state();
  // The first state call has itself moved the unreadable file aside, which is why a backup exists
  // before anything else has run.
  ASSERT_EQ(backups().size(), 1u);
  const Json named = Json{{"kept", {backups()[0].string()}}};
  EXPECT_EQ(first["walletUnreadable"], named);
  EXPECT_TRUE(first["account"].is_null());
  // Later refreshes find no file and still name the kept copy, which stays as it was.
  auto local = call_command(s.app, "local_state");
  ASSERT_TRUE(local) << local.error_text();
  EXPECT_EQ((*local)["walletUnreadable"], named);
  EXPECT_EQ(state()["walletUnreadable"], named);
  EXPECT_EQ(read_bytes(backups()[0]), sealed.substr(0, sealed.size() / 2));
  EXPECT_EQ(backups().size(), 1u);
}

// A start after the one that moved the files aside knows them only from the folder: they are
// named, newest first, also once an account is created or restored (coins may be only there);
// they are never opened or moved.
TEST_F(StateCommand, KeptCopiesLeftByEarlierRunsAreNamedAlsoWithAnAccount) {
  // No wallet has been stored yet, so the folder has to be made by hand.
  std::filesystem::create_directories(dir);
  // Names carry a number and, if that is taken, a further counter. The larger number is newer, and
  // with equal numbers the one with the counter is, so 1767312000.1 comes before 1767312000 and
  // 1767225600 is last.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"wallet.corrupt.1767225600.json", "older"}, {"wallet.corrupt.1767312000.json", "newer"},
      {"wallet.corrupt.1767312000.1.json", "newest"}};
  for (const auto& [name, bytes] : kept) write_bytes(dir / name, bytes);
  // It has the largest number of all and would head the list if folders were not passed over.
  std::filesystem::create_directories(dir / "wallet.corrupt.1767398400.json");  // not a file
  // Near misses of the name pattern: no number, a letter for the number, an extra ending, an empty
  // counter, and the temporary file of the wallet itself. None of them may be listed.
  for (const char* other : {"wallet.corrupt.json", "wallet.corrupt.x.json", "wallet.corrupt.1.json.tmp",
                            "wallet.corrupt.1..json", "wallet.json.tmp"})
    write_bytes(dir / other, "other");
  const Json named = Json{{"kept", {(dir / kept[2].first).string(), (dir / kept[1].first).string(),
                                    (dir / kept[0].first).string()}}};
  EXPECT_EQ(state()["walletUnreadable"], named);
  // A server chosen meanwhile writes a wallet without an account: still named.
  Wallet chosen;
  chosen.server = s.relay();
  put(chosen);
  EXPECT_EQ((*call_command(s.app, "local_state"))["walletUnreadable"], named);

  // Works without force because the wallet written above names a server but holds no account.
  auto made = call_command(s.app, "account_new", {{"force", false}});
  ASSERT_TRUE(made) << made.error_text();
  EXPECT_EQ(state()["walletUnreadable"], named);
  EXPECT_EQ((*call_command(s.app, "local_state"))["walletUnreadable"], named);
  // The bytes are compared after the new account was written, so a copy that had been opened and
  // rewritten would show.
  for (const auto& [name, bytes] : kept) EXPECT_EQ(read_bytes(dir / name), bytes) << name;

  // Needs force, since this replaces the account just made. The kept copies must still be named
  // afterwards.
  ASSERT_TRUE(call_command(s.app, "account_restore", {{"mnemonic", kTestPhrase}, {"force", true}}));
  EXPECT_EQ(state()["walletUnreadable"], named);
}

TEST_F(StateCommand, CatalogueCrossesOncePerServerAndBalanceAddsHeldCredit) {
  auto session = with_account({purse_text(5, 0)});
  // The relay holds 250000 for this session and the purse adds 5000, which gives the balance of
  // 255000 expected below.
  s.sb.set_session(session.fingerprint, {250000, 9});
  Json first = state();
  EXPECT_EQ(first["models"], sandbox::demo_catalogue());
  EXPECT_EQ(first["held"], 5000);
  EXPECT_EQ(first["balance"], 255000);
  EXPECT_EQ(first["account"].dump(),
            Json({{"fingerprint", format_short_code(derive_account_key(kTestPhrase)->fingerprint)}, {"sessionIndex", 3}})
                .dump());

  // The relay now offers another catalogue, but the second call must still return the first one
  // from the cache.
  Json changed = Json::object();
  changed["models"] = Json::array({Json::object({{"model", "other"}})});
  s.sb.set_models_extras(changed);
  Json second = state();
  EXPECT_EQ(second["models"], first["models"]);
  EXPECT_EQ(sent("models"), 1u);
  // The balance is not cached: each call asks for the session status again, even when the
  // catalogue costs no request.
  EXPECT_EQ(sent("session.status"), 2u);

  s.run(forget_server_info(s.transport()));  // what set_server does
  EXPECT_EQ(state()["models"], changed["models"]);
  EXPECT_EQ(sent("models"), 2u);
}

TEST_F(StateCommand, WithoutAnAccountACachedCatalogueCostsNoRequest) {
  EXPECT_EQ(state()["models"], sandbox::demo_catalogue());
  EXPECT_EQ(state()["models"], sandbox::demo_catalogue());
  // Counts requests of all kinds, so it also shows that no session status is asked for without an
  // account.
  EXPECT_EQ(s.sb.counters().requests.size(), 1u);
}

TEST_F(StateCommand, SessionStatusFailureLeavesTheHeldCredit) {
  auto session = with_account({purse_text(2, 0)});
  s.sb.set_session(session.fingerprint, {70000, 0});
  // Turns the status answer into an error reply while the models request keeps working, so the two
  // failures are told apart.
  Json refuse = Json::object();
  refuse["kind"] = "error";
  refuse["error"] = "no status today";
  s.sb.set_session_status_extras(refuse);
  Json r = state();
  EXPECT_EQ(r["models"], sandbox::demo_catalogue());
  // Just the held 2000: the 70000 on the relay are left out because they could not be confirmed,
  // and the command still succeeds.
  EXPECT_EQ(r["balance"], 2000);
  EXPECT_EQ(r["held"], 2000);
  EXPECT_EQ(sent("session.status"), 1u);
}

TEST_F(StateCommand, AnnouncementsAreReportedAndOutliveTheCatalogueCache) {
  Json extras = Json::parse(R"({"update":{"required":true,"version":"9.9.9"},"testnet":true,
                                "faucetUrl":"https://faucet.example","card":{"enabled":true,"minUsd":10}})");
  // 40 characters, of which the reply must show the first 32.
  extras["serverVersion"] = std::string(40, '7');
  s.sb.set_models_extras(extras);
  // The second round is served from the catalogue cache and must still report the same
  // announcements, which live in caches of their own.
  for (int call = 0; call < 2; ++call) {
    Json r = state();
    EXPECT_EQ(r["update"], extras["update"]);
    EXPECT_EQ(r["serverVersion"], std::string(32, '7'));
    EXPECT_EQ(r["testnet"], true);
    EXPECT_EQ(r["faucetUrl"], "https://faucet.example");
    EXPECT_EQ(r["card"], extras["card"]);
  }
  EXPECT_EQ(sent("models"), 1u);
}

TEST_F(StateCommand, AReplyWithoutModelsIsAskedAgainButItsAnnouncementsStay) {
  Json extras = Json::parse(R"({"models":null,"update":{"required":true}})");
  s.sb.set_models_extras(extras);
  Json r = state();
  // Missing models give an empty array, and nothing enters the catalogue cache, so the second call
  // has to send a request.
  EXPECT_EQ(r["models"], Json::array());
  EXPECT_EQ(r["update"], extras["update"]);
  s.sb.set_models_extras(Json::object());
  r = state();
  EXPECT_EQ(r["models"], sandbox::demo_catalogue());
  // The second reply announces no update, and that clears the one stored by the first.
  EXPECT_EQ(r["update"], nullptr);
  EXPECT_EQ(sent("models"), 2u);
}

TEST_F(StateCommand, ServerIdentitiesAreKeptOnlyWhenTheyNameTheServerInUse) {
  Wallet w;
  // A marker that is not a real address, so any change to the stored list is easy to see.
  w.server_alternates = {"kept"};
  put(w);
  Json extras = Json::object();
  // The wallet names no server, so relay 0 is in use. This list leaves it out and must be ignored.
  extras["identities"] = Json::array({s.relay(1), s.relay(2)});
  s.sb.set_models_extras(extras);
  EXPECT_EQ(state()["serverAlternates"], Json::array({"kept"}));
  EXPECT_EQ(load_wallet(dir).server_alternates, std::vector<std::string>{"kept"});

  // Without this the cached catalogue would answer the next call, and the new list would never be
  // received.
  s.run(forget_server_info(s.transport()));
  extras["identities"] = Json::array({s.relay(1), "not an address", 7, s.relay(0)});
  s.sb.set_models_extras(extras);
  EXPECT_EQ(state()["serverAlternates"], Json::array({"kept"}));  // the list found at the start
  // The two entries that are not addresses are dropped, the order of the others is kept, and the
  // server in use stays in its own list.
  const std::vector<std::string> stored{s.relay(1), s.relay(0)};
  EXPECT_EQ(load_wallet(dir).server_alternates, stored);
  EXPECT_EQ(state()["serverAlternates"], Json(stored));
}

TEST_F(StateCommand, AStoredPhraseThatYieldsNoKeysFailsTheCommand) {
  Wallet w;
  w.mnemonic = "not a phrase at all";
  // The phrase is stored without being checked, so the command is the first to find that it yields
  // no keys.
  put(w);
  auto r = call_command(s.app, "state");
  EXPECT_EQ(r.error_text(), kInvalidPhrase);
  // The failure comes before the models request, so not even the catalogue is fetched.
  EXPECT_TRUE(s.sb.counters().requests.empty());
}

}  // namespace
}  // namespace corvl
