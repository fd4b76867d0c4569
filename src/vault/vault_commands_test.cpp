/*
 * Runs the vault commands through the dispatcher against a temporary data folder and a credential
 * store kept in memory. The first tests cover plain round trips and refusals. The later ones stop
 * a call half-way, with a gate in the store, the write hold or a slow web view, and check what
 * other calls may do meanwhile. Those tests start the stopped call on another thread, poll until
 * it has arrived, act, and then open the gate so that the call can finish.
 */
#include <gtest/gtest.h>

#include <future>

#include "account/account_test_support.hpp"
#include "vault/vault_store.hpp"
#include "vault/vault_test_support.hpp"
#include "vault/vault_writes.hpp"

namespace corvl {
namespace {

using testing_support::call_command;
namespace fs = std::filesystem;

class VaultCommands : public testing_support::VaultFixture {
 protected:
  // Declared before app, so the data home already points at the temporary folder when the app is
  // built.
  testing_support::ScopedDataHome home{tmp.path()};
  TestApp app;

  Result<Json> call(std::string_view name, const Json& args = Json::object()) {
    return call_command(app, name, args);
  }
};

// One message in the list, which is the count of 1 that the summaries report.
Json chat(const std::string& id) { return Json{{"id", id}, {"title", "T"}, {"model", "m"}, {"messages", {1}}}; }

TEST_F(VaultCommands, ConversationsRoundTrip) {
  auto saved = call("vault_save", {{"session", chat("a")}, {"updated", 1234}});
  ASSERT_TRUE(saved) << saved.error_text();
  EXPECT_EQ(saved->dump(), R"({"id":"a","title":"T","model":"m","updated":1234,"count":1})");
  // A missing and a null "updated" mean the same: the save succeeds and picks a time itself, in
  // milliseconds.
  for (const Json& args : {Json{{"session", chat("b")}}, Json{{"session", chat("c")}, {"updated", nullptr}}}) {
    auto r = call("vault_save", args);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_GT((*r)["updated"].get<std::uint64_t>(), 1600000000000u);
  }

  auto list = call("vault_list");
  ASSERT_TRUE(list) << list.error_text();
  ASSERT_EQ(list->size(), 3u);
  // Saved first with the time 1234, far below the other two, so it comes last: the list runs from
  // newest to oldest.
  EXPECT_EQ((*list)[2], *saved);

  EXPECT_EQ(*call("vault_load", {{"id", "a"}}), chat("a"));
  // An unknown id gives null, while an id of a form that is not allowed, as on the next line, is
  // an error.
  EXPECT_EQ(*call("vault_load", {{"id", "none"}}), nullptr);
  EXPECT_EQ(call("vault_load", {{"id", "a.json"}}).error_text(), "invalid session id");
  EXPECT_EQ(call("vault_save", {{"session", Json{{"title", "x"}}}}).error_text(), "session without id");

  EXPECT_EQ(*call("vault_remove", {{"id", "a"}}), nullptr);
  // Removing a conversation that is already gone succeeds as well, so a page can repeat the call.
  EXPECT_EQ(*call("vault_remove", {{"id", "a"}}), nullptr);
  EXPECT_EQ(*call("vault_load", {{"id", "a"}}), nullptr);
  EXPECT_EQ(call("vault_list")->size(), 2u);
}

TEST_F(VaultCommands, PendingListRoundTrip) {
  // Before the first save there is no file, and that reads as an empty list.
  EXPECT_EQ(*call("pending_load"), Json::array());
  const Json list = Json::array({Json{{"id", "inv"}}});
  EXPECT_EQ(*call("pending_save", {{"list", list}}), nullptr);
  EXPECT_EQ(*call("pending_load"), list);
  EXPECT_EQ(*call("pending_save", {{"list", Json::array()}}), nullptr);
  // Saving an empty list leaves no file behind, and the load after it still gives an empty list.
  EXPECT_FALSE(fs::exists(vault() / "pending.enc"));
  EXPECT_EQ(*call("pending_load"), Json::array());
}

TEST_F(VaultCommands, BadArgumentsAreRefusedBeforeAnyFileWork) {
  const std::pair<const char*, Json> calls[] = {
      {"vault_load", Json::object()},
      {"vault_load", {{"id", 5}}},
      {"vault_remove", {{"id", nullptr}}},
      {"vault_save", Json::object()},
      {"vault_save", {{"session", chat("a")}, {"updated", -1}}},
      {"vault_save", {{"session", chat("a")}, {"updated", "soon"}}},
      {"pending_save", Json::object()},
  };
  for (const auto& [name, args] : calls) EXPECT_FALSE(call(name, args)) << name << " " << args.dump();
  // Neither the folder nor a key lookup came about: the arguments are checked before the handlers
  // get to work.
  EXPECT_FALSE(fs::exists(vault()));
  EXPECT_EQ(store->gets(), 0);
}

// An empty vault has nothing to decrypt, yet the listing asks for the key, so a locked keyring
// shows as an error and not as an empty list.
TEST_F(VaultCommands, KeyRefusalFailsTheListingEvenWhenEmpty) {
  store->fail_get("the keyring is locked");
  EXPECT_EQ(call("vault_list").error_text(), "keychain error: the keyring is locked");
  EXPECT_EQ(call("pending_save", {{"list", {1}}}).error_text(), "keychain error: the keyring is locked");
}

TEST_F(VaultCommands, NoDataFolderFailsEveryDataCommand) {
  ::setenv("XDG_DATA_HOME", "relative", 1);
  // Copied into a string because the pointer from getenv may not survive the unsetenv below.
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME")) home = h;
  ::unsetenv("HOME");
  const std::pair<const char*, Json> calls[] = {
      {"vault_list", Json::object()},          {"vault_load", {{"id", "a"}}},
      {"vault_save", {{"session", chat("a")}}}, {"vault_remove", {{"id", "a"}}},
      {"pending_load", Json::object()},        {"pending_save", {{"list", {1}}}},
  };
  // The relative XDG_DATA_HOME does not count as a folder, and without HOME there is nothing to
  // fall back on.
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args).error_text(), "unknown path") << name;
  // The environment belongs to the whole process, so later tests need HOME back.
  if (home) ::setenv("HOME", home->c_str(), 1);
  EXPECT_EQ(store->gets(), 0);
}

// A credential store that holds every lookup until released.
class HeldStore : public MemoryCredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override {
    // Counted before the wait, so a test can see that a call has arrived and is blocked. The count
    // does not go down again.
    ++waiting;
    release.wait();
    return MemoryCredentialStore::get(entry);
  }
  std::atomic<int> waiting{0};
  std::promise<void> gate;
  // A shared future lets several threads wait on one gate, and once opened it stays open. It is
  // made from gate, so gate must be declared before it.
  std::shared_future<void> release = gate.get_future().share();
};

TEST_F(VaultCommands, FileWorkLeavesTheRuntimeWorkersFree) {
  auto held = std::make_shared<HeldStore>();
  ScopedCredentialStore use{held};
  // More held calls than the runtime has workers.
  std::vector<std::future<Result<Json>>> lists;
  // Each call gets a thread of its own, as it returns only with its reply.
  for (int i = 0; i < 3; ++i) lists.push_back(std::async(std::launch::async, [this] { return call("vault_list"); }));
  // Polls for at most 500 times 2 ms, about one second, and stops as soon as a lookup is held.
  for (int i = 0; i < 500 && held->waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(held->waiting, 1);
  // Shared with the callback, so a reply that comes after the test has given up still has a
  // promise to write to.
  auto reply = std::make_shared<std::promise<Result<Json>>>();
  auto answered = reply->get_future();
  invoke_dispatch(app.context(), "vault_purge_webdata", Json::object(),
                  [reply](Result<Json> r) { reply->set_value(std::move(r)); });
  // The listings are still blocked here, so a reply in time shows that a worker was free to give
  // it.
  bool in_time = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opened before the assertion: leaving the test with the gate shut would block in the
  // destructors of the std::async futures, which wait for their calls.
  held->gate.set_value();
  ASSERT_TRUE(in_time);
  EXPECT_EQ(*answered.get(), nullptr);
  for (auto& f : lists) EXPECT_EQ(f.get()->size(), 0u);
  // Three listings needed only one lookup; the other two used the key it brought.
  EXPECT_EQ(held->gets(), 1);
}

// A save already on its way when the conversation is deleted (held at its key lookup) lands
// after the delete: it writes nothing, and neither does any later save of that conversation.
TEST_F(VaultCommands, ADeleteIsFinalAgainstASaveThatBeganBeforeIt) {
  ASSERT_TRUE(call("vault_save", {{"session", chat("d")}}));
  ASSERT_TRUE(fs::exists(vault() / "d.json"));
  // The first save left the key in memory. Forgetting it sends the next save to the store, where
  // it is held.
  forget_vault_key_for_tests();
  auto held = std::make_shared<HeldStore>();
  ScopedCredentialStore use{held};
  auto in_flight = std::async(std::launch::async, [this] { return call("vault_save", {{"session", chat("d")}}); });
  for (int i = 0; i < 5000 && held->waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(held->waiting, 1);
  // Runs with the gate still shut, so the removal has to finish without waiting for the key.
  auto removed = call("vault_remove", {{"id", "d"}});
  // Opened before the assertion, so the held save can end even if the removal failed.
  held->gate.set_value();
  ASSERT_TRUE(removed) << removed.error_text();
  // The save had begun while the file existed, yet it must not write the conversation back after
  // the removal.
  EXPECT_EQ(in_flight.get().error_text(), "conversation deleted");
  EXPECT_FALSE(fs::exists(vault() / "d.json"));
  // A new save from the start is refused too, so the deletion outlasts the one call it raced with.
  EXPECT_EQ(call("vault_save", {{"session", chat("d")}}).error_text(), "conversation deleted");
  EXPECT_FALSE(fs::exists(vault() / "d.json"));
  EXPECT_EQ(*call("vault_load", {{"id", "d"}}), nullptr);
  // Other conversations are stored as ever, also one whose removal failed (it is still there).
  ASSERT_TRUE(call("vault_save", {{"session", chat("e")}}));
  fs::create_directories(vault() / "f.json");  // unlink refuses a folder
  EXPECT_FALSE(call("vault_remove", {{"id", "f"}}));
  fs::remove(vault() / "f.json");
  // A removal that failed does not mark the conversation as deleted, so this save is accepted.
  ASSERT_TRUE(call("vault_save", {{"session", chat("f")}}));
  // These are e and f; d stays gone.
  EXPECT_EQ(call("vault_list")->size(), 2u);
}

// A save that fails keeps the conversation as the page sent it, for a page that comes after the
// one that sent it: listed with why, and loaded in that newer form, until a save of it lands or
// it is removed.
TEST_F(VaultCommands, AFailedSaveIsHandedToTheNextPageUntilASaveLands) {
  // Gives the same conversation with n as its only message, so the checks can tell which version
  // came back.
  const auto version = [](const std::string& id, int n) {
    Json c = chat(id);
    c["messages"] = Json::array({n});
    return c;
  };
  ASSERT_TRUE(call("vault_save", {{"session", version("u1", 1)}}));
  ASSERT_TRUE(call("vault_save", {{"session", version("u2", 1)}}));
  // The atomic write cannot make its temporary file while a folder stands there.
  for (const char* id : {"u1", "u2"}) fs::create_directories(vault() / (std::string(id) + ".json.tmp"));
  // The folder in the way makes opening the temporary file fail, and the system's error text
  // reaches the page unchanged.
  for (const char* id : {"u1", "u2"}) EXPECT_EQ(call("vault_save", {{"session", version(id, 2)}}).error_text(), "Is a directory (os error 21)");
  // In the order in which the saves failed, each with the version that was sent and not the one on
  // disk.
  EXPECT_EQ(*call("vault_unsaved"), Json::array({{{"session", version("u1", 2)}, {"why", "Is a directory (os error 21)"}},
                                                 {{"session", version("u2", 2)}, {"why", "Is a directory (os error 21)"}}}));
  // The file still holds version 1; the load prefers the unsaved version 2.
  EXPECT_EQ(*call("vault_load", {{"id", "u1"}}), version("u1", 2));

  for (const char* id : {"u1", "u2"}) fs::remove(vault() / (std::string(id) + ".json.tmp"));
  // The two ways out of the list: u1 leaves it by a save that lands, u2 by its removal.
  ASSERT_TRUE(call("vault_save", {{"session", version("u1", 3)}}));
  ASSERT_TRUE(call("vault_remove", {{"id", "u2"}}));
  EXPECT_EQ(*call("vault_unsaved"), Json::array());
  // With nothing kept in memory for u1, version 3 comes from the file.
  EXPECT_EQ(*call("vault_load", {{"id", "u1"}}), version("u1", 3));
  EXPECT_EQ(*call("vault_load", {{"id", "u2"}}), nullptr);
}

// The process ends only once no write is under way: a save held before it writes keeps the end
// waiting until it has landed.
TEST_F(VaultCommands, TheEndWaitsForAWriteUnderWay) {
  hold_vault_writes(true);
  auto save = std::async(std::launch::async, [this] { return call("vault_save", {{"session", chat("w")}}); });
  for (int i = 0; i < 5000 && held_vault_writes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The save is now stopped before its write but already counted as under way.
  ASSERT_EQ(held_vault_writes(), 1u);
  auto end = std::async(std::launch::async, [] { wait_for_vault_writes(); });
  // A wait of zero only asks whether the end has come. It is asked before the hold is lifted, and
  // the answer is checked afterwards.
  const bool waited = end.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
  // Lifted before the checks, so both threads can finish whatever the checks find.
  hold_vault_writes(false);
  EXPECT_TRUE(waited);
  ASSERT_TRUE(save.get());
  ASSERT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // By the time the wait is over, the held save has put its file in place.
  EXPECT_TRUE(fs::exists(vault() / "w.json"));
}

// A web view whose clearing takes as long as the test wants.
class SlowPurgeApp : public FakeApp {
 public:
  using FakeApp::FakeApp;
  Task<Result<void>> purge_webdata() override {
    // Set before the first suspension, so the test can tell that the clearing was started at all.
    started = true;
    // Waits off the runtime's workers, as the real clearing waits on the window's thread.
    co_await asio::post(runtime().blocking.get_executor(), asio::use_awaitable);
    release.wait();
    finished = true;
    // Fails on purpose: the page has long had its null reply, so the error must not change it.
    co_return err("clearing failed");
  }
  std::atomic<bool> started{false}, finished{false};
  std::promise<void> gate;
  // Built from gate, which therefore has to be declared first.
  std::shared_future<void> release = gate.get_future().share();
};

TEST(VaultPurge, RepliesAtOnceAndLeavesTheVaultAlone) {
  Runtime rt{2, 1};
  auto app = std::make_shared<SlowPurgeApp>(rt);
  std::promise<Result<Json>> reply;
  ASSERT_TRUE(invoke_dispatch({app, std::make_shared<Transport>()}, "vault_purge_webdata", Json::object(),
                              [&](Result<Json> r) { reply.set_value(std::move(r)); }));
  // The gate is still shut, so this reply cannot have waited for the clearing.
  auto r = reply.get_future().get();
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(*r, nullptr);
  // The clearing is spawned on its own and may start after the reply, hence the polling for up to
  // about a second.
  for (int i = 0; i < 500 && !app->started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(app->started);
  app->gate.set_value();
  // Waits for the clearing to end before the gate and the runtime, which it uses, are destroyed.
  for (int i = 0; i < 500 && !app->finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(app->finished);
}

}  // namespace
}  // namespace corvl
