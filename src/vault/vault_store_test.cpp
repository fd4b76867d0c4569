/*
 * Runs the vault store against a real folder and a credential store whose lookups can be counted
 * and made to fail. The tests save, list, load and remove through the public functions, then look
 * at the files directly or plant files the store did not write. Much of it guards three pieces of
 * shared state: the cached vault key, the summaries kept between listings, and the temporary file
 * name that writers share. The threaded tests count failures in atomics and check them after all
 * threads have joined.
 */
#include "vault/vault_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/strict_json.hpp"
#include "vault/vault_test_support.hpp"
#include "wallet/wallet.hpp"

namespace corvl {
namespace {

using testing_support::read_bytes;
using testing_support::write_bytes;
namespace fs = std::filesystem;

// The two messages give a summary count of 2. "created" is not part of the summary, so comparing a
// loaded session with this value also shows that other members survive the round trip.
Json conversation(const std::string& id, const std::string& title = "t") {
  return Json{{"id", id}, {"title", title}, {"model", "m"}, {"created", 1}, {"messages", Json::array({1, 2})}};
}

// Same clock and same rounding down to milliseconds as the store's default time, so the two can be
// compared directly.
std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::vector<std::string> ids(const std::vector<SessionSummary>& list) {
  std::vector<std::string> out;
  for (auto& s : list) out.push_back(s.id);
  return out;
}

class VaultStore : public testing_support::VaultFixture {
 protected:
  // A file sealed with the vault key, written without the store.
  void put_sealed(const std::string& name, const Record& r) {
    // The folder may not exist yet, since nothing has to be saved first. Going around the store
    // allows names that session_path would refuse, such as CAPS.JSON, and leaves the summary cache
    // unaware of the file until the next listing.
    fs::create_directories(vault());
    write_bytes(vault() / name, *encrypt_record(*vault_key(), r));
  }
};

TEST_F(VaultStore, IdRuleKeepsEveryPathInsideTheVaultFolder) {
  const std::string uuid = "3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a";
  // 64 characters is the longest id allowed, and the third one uses every kind of permitted
  // character.
  for (const std::string& id : {uuid, std::string(64, 'a'), std::string("A_z-09")}) {
    auto p = session_path(dir, id);
    ASSERT_TRUE(p) << id;
    EXPECT_EQ(*p, dir / "vault" / (id + ".json"));
  }
  // 65 is one over the limit. The length given with "a\0b" keeps the zero byte inside the string;
  // without it the id would end at "a" and be valid.
  for (const std::string& id : {std::string(65, 'a'), std::string(), std::string("a.b"), std::string(".."),
                                std::string("a/b"), std::string("a\\b"), std::string("a b"), std::string("caf\xc3\xa9"),
                                std::string("a\0b", 3), std::string("/etc/passwd")}) {
    EXPECT_EQ(session_path(dir, id).error_text(), "invalid session id") << id;
    EXPECT_EQ(load_session(dir, id).error_text(), "invalid session id") << id;
    EXPECT_EQ(remove_session(dir, id).error_text(), "invalid session id") << id;
    EXPECT_EQ(save_session(dir, conversation(id)).error_text(), "invalid session id") << id;
  }
  // The id is checked before the disk is touched, so not even the folder was created.
  EXPECT_FALSE(fs::exists(vault()));
}

TEST_F(VaultStore, SaveLoadListRemove) {
  auto before = now_ms();
  auto stamped = save_session(dir, conversation("now", "Now"));
  auto after = now_ms();
  ASSERT_TRUE(stamped) << stamped.error_text();
  // The time was left out, so it must fall between the two readings taken around the call.
  EXPECT_GE(stamped->updated, before);
  EXPECT_LE(stamped->updated, after);
  EXPECT_EQ(*stamped, (SessionSummary{"now", "Now", "m", stamped->updated, 2}));

  // An explicit 0 is a time like any other; only a missing value is replaced by the current one.
  auto zero = save_session(dir, conversation("zero"), 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->updated, 0u);
  ASSERT_TRUE(save_session(dir, conversation("mid"), 5000));

  // On disk only the envelope, readable with the vault key alone.
  std::string bytes = read_bytes(vault() / "now.json");
  EXPECT_EQ(bytes.find("Now"), std::string::npos);
  // The "alg" member stays readable outside the ciphertext, because the reader needs it to
  // recognise a sealed file.
  EXPECT_EQ(parse_json_strict(bytes)->at("alg"), "aes-256-gcm");
  // Only the owner may enter the folder or read the file: modes 0700 and 0600.
  EXPECT_EQ(fs::status(vault()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(vault() / "now.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto loaded = load_session(dir, "zero");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->updated, 0u);
  EXPECT_EQ((*loaded)->session, conversation("zero"));

  auto list = list_sessions(dir);
  ASSERT_TRUE(list) << list.error_text();
  // Newest first: the current time, then 5000, then 0.
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"now", "mid", "zero"}));

  ASSERT_TRUE(remove_session(dir, "mid"));
  EXPECT_FALSE(fs::exists(vault() / "mid.json"));
  // The summary of "mid" was cached by the listing above; it must not outlive its file.
  EXPECT_EQ(ids(*list_sessions(dir)), (std::vector<std::string>{"now", "zero"}));
}

TEST_F(VaultStore, MissingFilesAreNoErrorAndNeedNoKey) {
  auto loaded = load_session(dir, "nothing");
  ASSERT_TRUE(loaded) << loaded.error_text();
  EXPECT_FALSE(*loaded);
  // unlink reports that the file does not exist, which counts as removed.
  EXPECT_TRUE(remove_session(dir, "nothing"));
  // An empty list is a removal, so nothing is sealed and no key is needed.
  EXPECT_TRUE(save_pending(dir, Json::array()));
  auto pending = load_pending(dir);
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, Json::array());
  // Loads ask for the key only once there are bytes to open, so none of these calls reached the
  // credential store.
  EXPECT_EQ(store->gets(), 0);
}

TEST_F(VaultStore, SaveNeedsAStringId) {
  // No id, an id that is a number, and two values that are not objects all end in the same text.
  for (const char* session : {R"({"title":"x"})", R"({"id":7})", R"([])", R"(null)"})
    EXPECT_EQ(save_session(dir, Json::parse(session)).error_text(), "session without id") << session;
}

TEST_F(VaultStore, ListingWithoutFolderStillReadsAndCreatesTheKey) {
  auto list = list_sessions(dir);
  ASSERT_TRUE(list) << list.error_text();
  EXPECT_TRUE(list->empty());
  auto stored = store->peek(std::string(kVaultKeyEntry));
  ASSERT_TRUE(stored);
  // 32 key bytes in base64 take 44 characters: eleven groups of four, the last one padded.
  EXPECT_EQ(stored->size(), 44u);
  // Listing creates the key but not the folder.
  EXPECT_FALSE(fs::exists(vault()));
}

TEST_F(VaultStore, KeyFailuresFailTheOperationAndCacheNothing) {
  store->fail_get("locked");
  EXPECT_EQ(list_sessions(dir).error_text(), "keychain error: locked");
  EXPECT_EQ(save_session(dir, conversation("a")).error_text(), "keychain error: locked");
  EXPECT_EQ(save_pending(dir, Json::array({1})).error_text(), "keychain error: locked");
  // The key is fetched before the write starts, so a failed lookup leaves no file behind.
  EXPECT_FALSE(fs::exists(vault() / "a.json"));
  EXPECT_FALSE(fs::exists(vault() / "pending.enc"));
  store->fail_get(std::nullopt);

  // The stored value is too short for a 32-byte key; it is reported and not replaced by a new one.
  store->put(kVaultKeyEntry, "c2hvcnQ=");
  EXPECT_EQ(list_sessions(dir).error_text(), "vault key in keychain has the wrong length");

  // The next operation tries again; once found, the key is never looked up again.
  store->erase(kVaultKeyEntry);
  // The failed attempts above were lookups too, so only the difference from here on counts.
  int gets = store->gets();
  ASSERT_TRUE(save_session(dir, conversation("a")));
  ASSERT_TRUE(list_sessions(dir));
  ASSERT_TRUE(load_session(dir, "a"));
  EXPECT_EQ(store->gets(), gets + 1);
  // With the credential store failing again, this load can succeed only with the cached key.
  store->fail_get("locked");
  EXPECT_TRUE(load_session(dir, "a"));
}

TEST_F(VaultStore, ConcurrentFirstUsesMakeOneKey) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (!list_sessions(dir)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // vault_key holds its lock across the lookup, so one thread finds no key and creates it while
  // the other seven wait and take the cached one.
  EXPECT_EQ(store->gets(), 1);
  EXPECT_EQ(store->sets(), 1);
}

TEST_F(VaultStore, ListShowsOnlyReadableConversationFiles) {
  ASSERT_TRUE(save_session(dir, conversation("good"), 30));
  ASSERT_TRUE(save_pending(dir, Json::array({conversation("pend")})));
  // The extension is compared with case, so ".JSON" is passed over.
  put_sealed("CAPS.JSON", Record{1, conversation("caps")});
  // The last extension is ".tmp", so a leftover temporary file is not listed even though it would
  // open.
  put_sealed("left.json.tmp", Record{1, conversation("left")});
  // Opens correctly but yields no summary: it is left out without a warning.
  put_sealed("noid.json", Record{1, Json{{"title", "no id"}}});
  // The list shows the id inside the record, not the file name.
  put_sealed("file-name.json", Record{20, conversation("inner-id")});
  write_bytes(vault() / "plain.json", R"({"updated":10,"session":{"id":"plain","title":"old"}})");
  // A folder with a matching name cannot be read as a file, so it is reported as unreadable and
  // the listing goes on.
  fs::create_directories(vault() / "folder.json");
  Json bad_nonce = *parse_json_strict(*encrypt_record(*vault_key(), Record{1, conversation("short")}));
  bad_nonce["nonce"] = "AAAAAAAAAAA=";  // 8 bytes
  write_bytes(vault() / "short.json", bad_nonce.dump());

  ::testing::internal::CaptureStdout();
  auto list = list_sessions(dir);
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(list) << list.error_text();
  // Times 30, 20 and 10.
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"good", "inner-id", "plain"}));
  EXPECT_EQ((*list)[2].title, "old");

  const std::string warn = "WARN app_lib::vault: [vault] skipping unreadable " + (vault() / "short.json").string() +
                           ": wallet decryption failed (wrong key or tampered file)\n";
  EXPECT_NE(log.find(warn), std::string::npos) << log;
  EXPECT_NE(log.find("skipping unreadable " + (vault() / "folder.json").string() + ": "), std::string::npos) << log;
  // One line each for short.json and folder.json; the other files left out are not errors.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;

  // The one with a short nonce is an error when loaded directly.
  EXPECT_EQ(load_session(dir, "short").error_text(), "wallet decryption failed (wrong key or tampered file)");
  auto plain = load_session(dir, "plain");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->updated, 10u);
}

TEST_F(VaultStore, EqualTimesKeepTheFolderOrder) {
  // Multiples of 3 get time 9 and the rest 7, so 14 and 26 files tie with each other.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(save_session(dir, conversation("s" + std::to_string(i)), i % 3 ? 7 : 9));
  std::vector<std::string> folder_order_7, folder_order_9;
  for (auto& e : fs::directory_iterator(vault())) {
    std::string id = e.path().stem().string();
    // Takes the number back out of the name: "s12" gives 12, which is in the group with time 9.
    int i = std::stoi(id.substr(1));
    (i % 3 ? folder_order_7 : folder_order_9).push_back(id);
  }
  std::vector<std::string> want = folder_order_9;
  want.insert(want.end(), folder_order_7.begin(), folder_order_7.end());
  // The sort is stable, so within each group the order in which the folder is read must survive.
  EXPECT_EQ(ids(*list_sessions(dir)), want);
}

// Listings keep the summaries they read; each later listing still shows the folder as it is.
TEST_F(VaultStore, EveryListingSeesTheChangesSinceTheLastOne) {
  auto titles = [&] {
    std::vector<std::string> out;
    auto list = list_sessions(dir);
    EXPECT_TRUE(list) << list.error_text();
    if (list)
      for (auto& s : *list) out.push_back(s.id + ":" + s.title + ":" + std::to_string(s.updated));
    return out;
  };
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(save_session(dir, conversation(id, "one"), 10));
  auto first = titles();  // equal times: in folder order
  // Sorted here because three equal times leave the order to the folder.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<std::string>{"a:one:10", "b:one:10", "c:one:10"}));

  // Saved twice at once with a title of the same length: as fast as a coarse clock cannot tell.
  ASSERT_TRUE(save_session(dir, conversation("a", "two"), 20));
  // The save itself puts the new summary and file stamp into the cache, so the next listing does
  // not depend on the timestamps differing.
  ASSERT_TRUE(save_session(dir, conversation("a", "six"), 30));
  // Written by someone else in place, removed, added.
  write_bytes(vault() / "b.json", *encrypt_record(*vault_key(), Record{40, conversation("b", "rewritten")}));
  fs::remove(vault() / "c.json");
  put_sealed("d.json", Record{5, conversation("d", "new")});
  // b was rewritten in place, but its longer title changes the size and so the stamp. c has left
  // the folder, and d was never cached and is read now.
  EXPECT_EQ(titles(), (std::vector<std::string>{"b:rewritten:40", "a:six:30", "d:new:5"}));

  // A file that no longer opens is skipped at every listing, each time with its line.
  write_bytes(vault() / "d.json", "{}");
  // A file that fails to open gets no cache entry, so the second listing tries it again and logs
  // it again.
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(titles(), (std::vector<std::string>{"b:rewritten:40", "a:six:30"}));
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("skipping unreadable " + (vault() / "d.json").string()), std::string::npos) << log;
  }

  // Under another key nothing listed before is shown from memory.
  forget_vault_key_for_tests();
  // The next lookup makes a new key, which cannot open the old files. Their stamps have not
  // changed, so the listing would still show a and b if it did not empty the cache when the key
  // differs.
  store->erase(kVaultKeyEntry);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(titles().empty());
  ::testing::internal::GetCapturedStdout();
}

// Each saving thread owns one id, while another thread lists. A listing holds the cache lock from
// start to end, and a save takes it after the rename, while it still holds the file's writer lock.
// Listings never take a writer lock, so the two cannot block each other for good.
TEST_F(VaultStore, ListingsBesideSavesEndWithTheLastSavedSummaries) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        if (!save_session(dir, conversation("c" + std::to_string(t), "title " + std::to_string(i)), 100 + i))
          ++failures;
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 25; ++i)
      if (!list_sessions(dir)) ++failures;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto list = list_sessions(dir);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  for (auto& s : *list) {
    // The last round is i = 24, hence time 100 + 24 = 124. An older summary left in the cache by a
    // listing would show up here.
    EXPECT_EQ(s.title, "title 24") << s.id;
    EXPECT_EQ(s.updated, 124u) << s.id;
  }
}

TEST_F(VaultStore, PendingList) {
  EXPECT_EQ(*load_pending(dir), Json::array());
  const Json invoices = Json::array({Json{{"id", "inv1"}, {"usd", 5}}});
  ASSERT_TRUE(save_pending(dir, invoices));
  EXPECT_EQ(read_bytes(vault() / "pending.enc").find("inv1"), std::string::npos);
  EXPECT_EQ(*load_pending(dir), invoices);

  // Only an empty array means removal: null, {} and a string are stored and come back as they
  // were.
  for (const Json& value : {Json(nullptr), Json::object(), Json("text")}) {
    ASSERT_TRUE(save_pending(dir, value));
    EXPECT_EQ(*load_pending(dir), value);
  }
  ASSERT_TRUE(save_pending(dir, Json::array()));
  EXPECT_FALSE(fs::exists(vault() / "pending.enc"));
  EXPECT_EQ(*load_pending(dir), Json::array());

  write_bytes(vault() / "pending.enc", "not json");
  // A damaged file is an error and not [], so a caller can tell it from having no pending
  // payments.
  EXPECT_FALSE(load_pending(dir));
}

TEST_F(VaultStore, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(save_session(dir, conversation("keep", "first")));
  ASSERT_TRUE(save_pending(dir, Json::array({1})));
  // A folder in the place of the temporary sibling makes the write fail before the rename.
  fs::create_directories(vault() / "keep.json.tmp");
  // pending.enc also goes through pending.json.tmp, because the last extension is replaced and not
  // added to.
  fs::create_directories(vault() / "pending.json.tmp");
  EXPECT_FALSE(save_session(dir, conversation("keep", "second")));
  EXPECT_FALSE(save_pending(dir, Json::array({2})));
  EXPECT_EQ((*load_session(dir, "keep"))->session["title"], "first");
  EXPECT_EQ(*load_pending(dir), Json::array({1}));

  // A stale temporary file is simply overwritten.
  fs::remove(vault() / "keep.json.tmp");
  // Longer than the new envelope: if the old content were not cut off, the leftover x's would
  // follow the JSON and the load below would fail.
  write_bytes(vault() / "keep.json.tmp", std::string(5000, 'x'));
  ASSERT_TRUE(save_session(dir, conversation("keep", "third")));
  EXPECT_EQ((*load_session(dir, "keep"))->session["title"], "third");
  EXPECT_FALSE(fs::exists(vault() / "keep.json.tmp"));
}

TEST_F(VaultStore, WriteAtomicNeedsAParentFolder) {
  // A bare file name has no parent path and is refused before anything is written.
  EXPECT_EQ(write_atomic("loose.json", "x").error_text(), "vault path has no parent");
  // Missing folders on the way are created.
  ASSERT_TRUE(write_atomic(tmp.path() / "a" / "b" / "x.enc", "data"));
  EXPECT_EQ(read_bytes(tmp.path() / "a" / "b" / "x.enc"), "data");
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "b" / "x.json.tmp"));
}

TEST_F(VaultStore, ConcurrentWritesToOneFileTakeTurns) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        // Each thread writes its own letter at its own length, for example 600 times 'c' for t =
        // 2, so a mixture of two writers can be recognised.
        if (!save_session(dir, conversation("same", std::string(200 * (t + 1), 'a' + t)))) ++failures;
        if (!save_pending(dir, Json::array({t, i}))) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto last = load_session(dir, "same");
  ASSERT_TRUE(last && *last) << last.error_text();
  std::string title = (*last)->session["title"];
  // Which thread wrote last is open; the title only has to be one letter throughout.
  EXPECT_EQ(title, std::string(title.size(), title[0]));
  EXPECT_TRUE(load_pending(dir));
}

// The conversation "pending" (pending.json) and the pending list (pending.enc) share the
// temporary name pending.json.tmp: their writers, and a removal of the list, must take turns.
TEST_F(VaultStore, ConversationPendingAndThePendingListNeverInterleave) {
  std::atomic<int> failures{0}, mixed{0};
  auto conversation_writer = [&] {
    // Always the same content, so the reader can compare whatever it finds with one known value.
    for (int i = 0; i < 60; ++i)
      if (!save_session(dir, conversation("pending", std::string(4000, 'c')))) ++failures;
  };
  auto list_writer = [&] {
    for (int i = 0; i < 60; ++i) {
      // Every fifth round, i = 4, 9 and so on up to 59, removes the list, so removals compete with
      // both kinds of writers.
      Json list = i % 5 == 4 ? Json::array() : Json::array({Json{{"invoiceId", std::string(4000, 'p')}}});
      if (!save_pending(dir, list)) ++failures;
    }
  };
  auto reader = [&] {
    for (int i = 0; i < 60; ++i) {
      // Before the first save there is no file, and an empty result is accepted. Readers take no
      // writer lock: the rename lets them see either the old file or the new one, whole.
      auto conv = load_session(dir, "pending");
      if (!conv) ++failures;
      else if (*conv && (*conv)->session != conversation("pending", std::string(4000, 'c'))) ++mixed;
      auto list = load_pending(dir);
      if (!list) ++failures;
      else if (!list->is_array()) ++mixed;
    }
  };
  std::vector<std::thread> threads;
  // Two of each kind, so writers of the same file also compete with each other.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back(conversation_writer);
    threads.emplace_back(list_writer);
  }
  threads.emplace_back(reader);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mixed, 0);
  auto conv = load_session(dir, "pending");
  ASSERT_TRUE(conv && *conv) << conv.error_text();
  EXPECT_EQ((*conv)->session, conversation("pending", std::string(4000, 'c')));
  // Both list writers end with a removal at i = 59, so the list is stored anew to show that the
  // two files hold their own content side by side.
  ASSERT_TRUE(save_pending(dir, Json::array({1})));
  EXPECT_EQ(*load_pending(dir), Json::array({1}));
  EXPECT_EQ((*load_session(dir, "pending"))->session["id"], "pending");
}

}  // namespace
}  // namespace corvl
