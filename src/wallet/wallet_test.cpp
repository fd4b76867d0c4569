/*
 * Checks the wallet from the cipher up to the file on disk: known ciphertexts, the envelope, the
 * JSON record, key creation, and loading and saving under failures, threads and killed processes.
 * File tests use a fixture that gives them a folder and a credential store whose failures can be
 * switched on and off. The wallet key is kept for the whole process, so a test that needs the
 * store asked again after a successful lookup must first call forget_wallet_key_for_tests.
 */
#include "wallet/wallet.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "common/base64.hpp"
#include "wallet/keychain_state.hpp"
#include "common/strict_json.hpp"
#include "wallet/aes_gcm.hpp"
#include "wallet/wallet_key_cache.hpp"
#include "wallet/wallet_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// Takes two digits at a time, so "0a10" gives 10 and 16 and an odd last digit is dropped.
std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// Needs at most 64 digits, since the copy does not check the array's end; fewer leave zero bytes
// at the back.
WalletKey key_of(std::string_view hex) {
  auto b = unhex(hex);
  std::array<std::uint8_t, 32> a{};
  std::copy(b.begin(), b.end(), a.begin());
  return WalletKey(a);
}

// Leaves coconut_purse unset because it is not written, so a round trip could not give an equal
// wallet.
Wallet full_wallet() {
  Wallet w;
  w.mnemonic = "abandon ability";
  w.server = "srv.addr@gw";
  w.entry_gateway = "gw1";
  w.session_index = 7;
  w.coconut_purses = {"{\"p\":1}", "{\"p\":2}"};
  // 0 and 255 are the two ends of a byte's range.
  w.pending_spend = PendingSpend{Json{{"proof", {1, 2}}, {"x", "y"}}, {0, 7, 255}, 1700000000, 100, "redeem", "sid"};
  w.server_alternates = {"alt1", "alt2"};
  return w;
}

// The mask drops the file type and keeps the permission bits. A path that does not exist gives 0,
// as st starts zeroed.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

using WalletFile = WalletFixture;

// Test cases 13 to 15 of the GCM specification (256-bit keys).
TEST(AesGcm, MatchesTheGcmTestCases) {
  // sealed is the ciphertext followed by the 16-byte tag, so the case without plaintext holds a
  // tag alone.
  struct {
    const char* key;
    const char* iv;
    const char* plain;
    const char* sealed;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657b"
       "a637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0ab"
       "cc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    auto key = unhex(c.key), iv = unhex(c.iv), plain = unhex(c.plain), sealed = unhex(c.sealed);
    // These spans have a fixed length, so each row must give exactly 32 key bytes and 12 nonce
    // bytes.
    std::span<const std::uint8_t, 32> k(key.data(), 32);
    std::span<const std::uint8_t, 12> n(iv.data(), 12);
    EXPECT_EQ(aes256gcm_seal(k, n, plain), sealed);
    EXPECT_EQ(aes256gcm_open(k, n, sealed), plain);
    // One flipped bit in the tag must be enough to refuse the whole text.
    sealed.back() ^= 1;
    EXPECT_FALSE(aes256gcm_open(k, n, sealed));
  }
}

// open_envelope does not look at v and alg; load_wallet checks alg itself before it gets that far.
TEST(Envelope, OpensTheReferenceCiphertextAndRefusesChanges) {
  auto key = key_of("0000000000000000000000000000000000000000000000000000000000000000");
  EncEnvelope e;
  e.v = 7;  // never examined
  e.alg = "something else";
  e.nonce = base64_encode(std::span<const std::uint8_t>(unhex("000000000000000000000000")));
  // The space and newline around the base64 must be ignored.
  e.ct = " " + base64_encode(std::span<const std::uint8_t>(unhex(
                   "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"))) + "\n";
  auto plain = open_envelope(key, e);
  ASSERT_TRUE(plain.ok()) << plain.error_text();
  EXPECT_EQ(*plain, std::string(16, '\0'));

  const std::string failed = "wallet decryption failed (wrong key or tampered file)";
  // A nonce shorter or longer than 12 bytes gets the same text as a wrong key.
  for (const char* nonce_hex : {"0000000000000000000000", "00000000000000000000000000"}) {
    EncEnvelope bad = e;
    bad.nonce = base64_encode(std::span<const std::uint8_t>(unhex(nonce_hex)));
    EXPECT_EQ(open_envelope(key, bad).error_text(), failed);
  }
  EncEnvelope short_ct = e;
  // 15 bytes, one fewer than the tag alone needs.
  short_ct.ct = base64_encode(std::string_view("0123456789abcde"));
  EXPECT_EQ(open_envelope(key, short_ct).error_text(), failed);
  EncEnvelope not_b64 = e;
  // A space inside the text is not ignored as one at the ends is: 32 is its character code and 4
  // its place.
  not_b64.nonce = "AAAA AAAAAAAAAAA";
  EXPECT_EQ(open_envelope(key, not_b64).error_text(), "Invalid symbol 32, offset 4.");
  EXPECT_EQ(open_envelope(key_of(std::string(64, '1')), e).error_text(), failed);

  // A plaintext that is not UTF-8 fails with the UTF-8 check's text.
  auto sealed = seal_envelope(key, "ok\xff");
  // Sealing accepted the bad byte, so the check is made on opening. "ok" fills indexes 0 and 1,
  // which puts 0xff at 2.
  auto env = envelope_from_value(*parse_json_strict(*sealed));
  EXPECT_EQ(open_envelope(key, *env).error_text(), "invalid utf-8 sequence of 1 bytes from index 2");
}

// The same key and text must give different envelopes, because repeating a nonce under one key
// breaks GCM.
TEST(Envelope, SealsCompactlyWithFreshNonces) {
  auto key = key_of(std::string(64, 'a'));
  auto a = seal_envelope(key, "same text");
  auto b = seal_envelope(key, "same text");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with(R"({"v":1,"alg":"aes-256-gcm","nonce":")")) << *a;
  auto env = envelope_from_value(*parse_json_strict(*a));
  ASSERT_TRUE(env.ok());
  // 12 bytes make exactly 16 base64 characters, without padding.
  EXPECT_EQ(env->nonce.size(), 16u);
  // "same text" has 9 bytes, so ct decodes to 9 + 16 = 25.
  EXPECT_EQ(base64_decode(env->ct)->size(), std::string("same text").size() + 16);
  EXPECT_EQ(*open_envelope(key, *env), "same text");
  // Each round removes one field from a fresh copy, so the error must name that field.
  for (const char* missing : {"v", "alg", "nonce", "ct"}) {
    auto v = *parse_json_strict(*a);
    v.erase(missing);
    EXPECT_EQ(envelope_from_value(v).error_text(), "missing field `" + std::string(missing) + "`");
  }
}

// Pins the exact text, so a change in key order, indent or null handling shows up here.
TEST(WalletJson, PrettyInFieldOrderAndStrictOnRead) {
  Wallet w;
  w.mnemonic = "abc";
  w.session_index = 3;
  w.coconut_purse = "legacy";  // never written
  w.server_alternates = {"x"};
  EXPECT_EQ(*wallet_to_json(w),
            "{\n  \"mnemonic\": \"abc\",\n  \"server\": null,\n  \"entry_gateway\": null,\n  \"session_index\": 3,\n"
            "  \"coconut_purses\": [],\n  \"pending_spend\": null,\n  \"server_alternates\": [\n    \"x\"\n  ]\n}");
  auto full = full_wallet();
  // The comparison covers every field of Wallet, including that unread stays empty.
  EXPECT_EQ(*wallet_from_json(*wallet_to_json(full)), full);

  auto extra = wallet_from_json(R"({"server":"s","unknown":[1,{"a":2}]})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->server, "s");
  EXPECT_EQ(*wallet_from_json("{}"), Wallet{});
  // Covers numbers outside 32 bits, nulls where a number or list is due, a duplicate key, a wrong
  // type, 256 as a byte and a spend without its kind.
  for (const char* bad : {R"({"session_index":-1})", R"({"session_index":4294967296})", R"({"session_index":null})",
                          R"({"coconut_purses":null})", R"({"server":"a","server":"b"})", R"({"mnemonic":5})",
                          R"({"pending_spend":{"payment":1,"pay_info":[256],"spend_date":1,"coins":1,"kind":"k"}})",
                          R"({"pending_spend":{"payment":1,"pay_info":[],"spend_date":1,"coins":1}})"}) {
    EXPECT_FALSE(wallet_from_json(bad).ok()) << bad;
  }
  // session_id may be missing, and a null payment counts as present.
  auto no_sid = wallet_from_json(R"({"pending_spend":{"payment":null,"pay_info":[],"spend_date":1,"coins":2,"kind":"k"}})");
  ASSERT_TRUE(no_sid.ok()) << no_sid.error_text();
  EXPECT_FALSE(no_sid->pending_spend->session_id);
}

// load_wallet looks the key up before it reads the file, so the key exists afterwards although
// there was no wallet.
TEST_F(WalletFile, FirstLoadMakesTheKeyButNoFile) {
  EXPECT_EQ(load_wallet(dir), Wallet{});
  EXPECT_FALSE(std::filesystem::exists(file()));
  auto stored = store->peek("wallet-encryption-key");
  ASSERT_TRUE(stored);
  // 32 bytes take 44 base64 characters, padding included.
  EXPECT_EQ(stored->size(), 44u);
  EXPECT_EQ(base64_decode(*stored)->size(), 32u);
}

// An unusable stored key is reported and left as it is, since replacing it would make files sealed
// with it unreadable.
TEST_F(WalletFile, KeyTextsAreCheckedAndNeverReplacedOnAReadFailure) {
  store->put("k", base64_encode(std::string_view(std::string(32, 'x'))) + " \n");
  EXPECT_TRUE(wallet_key("k", "wallet").ok());
  // One byte short and one byte long.
  for (std::size_t n : {31u, 33u}) {
    store->put("k", base64_encode(std::string_view(std::string(n, 'x'))));
    EXPECT_EQ(wallet_key("k", "wallet").error_text(), "wallet key in keychain has the wrong length");
  }
  store->put("k", "not base64!");
  // The space after "not" is at offset 3. The label does not appear in a decoding error.
  EXPECT_EQ(wallet_key("k", "vault").error_text(), "Invalid symbol 32, offset 3.");
  EXPECT_EQ(store->peek("k"), "not base64!");

  store->fail_get("the keyring is locked");
  auto r = wallet_key("fresh", "wallet");
  EXPECT_EQ(r.error_text(), "keychain error: the keyring is locked");
  // A failed read does not show that the entry is missing, so nothing may have been stored.
  EXPECT_EQ(store->sets(), 0);
  store->fail_get(std::nullopt);
  store->fail_set("no default keyring");
  // The read now works and finds nothing, so a key is made; when it cannot be stored the caller
  // gets the error and not the key.
  EXPECT_EQ(wallet_key("fresh", "wallet").error_text(), "keychain error: no default keyring");
  EXPECT_FALSE(store->peek("fresh"));
}

// Calls wallet_key directly, past the kept key, so it is the lock in wallet_key that is tested.
TEST_F(WalletFile, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<std::thread> threads;
  std::vector<WalletKey> keys(8);
  // The threads spin on this flag so that they reach the first use close together.
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Each thread writes its own slot, so the vector needs no lock.
      keys[i] = *wallet_key("wallet-encryption-key", "wallet");
    });
  go = true;
  for (auto& t : threads) t.join();
  for (auto& k : keys) EXPECT_EQ(k, keys[0]);
  // One thread stored a key and the other seven read it back.
  EXPECT_EQ(store->sets(), 1);
}

TEST_F(WalletFile, SaveThenLoadGivesTheSameRecordInOneEnvelopeLine) {
  auto w = full_wallet();
  ASSERT_TRUE(store_wallet(dir, w).ok());
  EXPECT_EQ(load_wallet(dir), w);
  std::string text = read_bytes(file());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto v = parse_json_strict(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["v"], 1);
  EXPECT_EQ((*v)["alg"], "aes-256-gcm");
  EXPECT_EQ((*v)["nonce"].get<std::string>().size(), 16u);
  // GCM ciphertext is as long as its plaintext, so the length differs by the 16-byte tag alone.
  EXPECT_EQ(base64_decode((*v)["ct"].get<std::string>())->size(), wallet_to_json(w)->size() + 16);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // A finished save has moved the temporary file into place.
  EXPECT_FALSE(std::filesystem::exists(dir / "wallet.json.tmp"));
}

// Runs the same legacy file first without a key and then with one.
TEST_F(WalletFile, LegacyPlaintextIsMigratedWithTheLegacyPurseFirst) {
  std::filesystem::create_directories(dir);
  const std::string legacy =
      R"({"mnemonic":"m","coconut_purse":"old","coconut_purses":["a","b"],"session_index":2,"other":1})";
  write_bytes(file(), legacy);

  store->fail_get("locked");
  auto kept = load_wallet(dir);
  EXPECT_EQ(kept.coconut_purses, (std::vector<std::string>{"old", "a", "b"}));
  // The key lookup failed, but the plaintext file was read in full, so the wallet is not marked
  // unread.
  EXPECT_FALSE(kept.unread);
  EXPECT_EQ(read_bytes(file()), legacy);

  // No forget call is needed, because a failed lookup keeps nothing and the next load asks the
  // store again.
  store->fail_get(std::nullopt);
  auto migrated = load_wallet(dir);
  EXPECT_EQ(migrated.coconut_purses, (std::vector<std::string>{"old", "a", "b"}));
  EXPECT_FALSE(migrated.coconut_purse);
  std::string text = read_bytes(file());
  EXPECT_TRUE(text.starts_with(R"({"v":1,"alg":"aes-256-gcm")"));
  // This load takes the envelope branch and must give what the migrating load returned.
  EXPECT_EQ(load_wallet(dir), migrated);
  EXPECT_TRUE(backups().empty());
}

// For each damaged file the wallet comes back empty, the path is free, and one backup holds the
// exact bytes.
TEST_F(WalletFile, UnreadableFilesAreMovedAsideAndNeverOverwritten) {
  ASSERT_TRUE(store_wallet(dir, full_wallet()).ok());
  const std::string good = read_bytes(file());
  auto env = *parse_json_strict(good);
  // Returns the good envelope with one field changed; a discarded value stands for removing the
  // field.
  auto with = [&](const char* key, Json value) {
    auto e = env;
    if (value.is_discarded())
      e.erase(key);
    else
      e[key] = value;
    return e.dump();
  };
  std::string tampered = good;
  // The search text is 6 characters long, so 8 on is the third character of the base64. The flip
  // may give another valid character or an invalid one, so the reason varies and this case names
  // none.
  tampered[good.find("\"ct\":\"") + 8] ^= 0x01;
  struct {
    const char* name;
    std::string content;
    const char* reason_start;
  } cases[] = {
      {"tampered byte", tampered, ""},
      {"empty file", "", ""},
      {"empty array", "[]", ""},
      {"null", "null", ""},
      {"other cipher", with("alg", "chacha20-poly1305"), "bad envelope: "},
      {"no ct", with("ct", Json(Json::value_t::discarded)), "bad envelope: "},
      {"no alg", with("alg", Json(Json::value_t::discarded)), ""},
      {"empty object", "{}", ""},
      {"bad record", R"({"session_index":-1})", ""},
      {"duplicate key", R"({"server":"a","server":"b"})", ""},
  };
  for (const auto& c : cases) {
    // Clears the backup of the case before, so that exactly one is expected each time.
    for (const auto& b : backups()) std::filesystem::remove(b);
    write_bytes(file(), c.content);
    ::testing::internal::CaptureStdout();
    Wallet w = load_wallet(dir);
    std::string log = ::testing::internal::GetCapturedStdout();
    // The comparison includes unread, so it also shows that later saves are not blocked.
    EXPECT_EQ(w, Wallet{}) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file())) << c.name;
    auto b = backups();
    ASSERT_EQ(b.size(), 1u) << c.name;
    EXPECT_EQ(read_bytes(b[0]), c.content) << c.name;
    EXPECT_NE(log.find("is unreadable (" + std::string(c.reason_start)), std::string::npos) << c.name << log;
    EXPECT_NE(log.find("did NOT overwrite"), std::string::npos) << c.name;
    // "abandon" starts the mnemonic of full_wallet, which must not reach the log.
    EXPECT_EQ(log.find("abandon"), std::string::npos) << c.name;
  }

  // A key replaced in the credential store (seen by the next process): the old envelope no longer opens.
  write_bytes(file(), good);
  store->erase("wallet-encryption-key");
  // The kept key would still open the file. Once it is forgotten, the load finds no entry, makes a
  // new key and fails to open with it.
  forget_wallet_key_for_tests();
  for (const auto& b : backups()) std::filesystem::remove(b);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(load_wallet(dir), Wallet{});
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("(wallet decryption failed (wrong key or tampered file))"), std::string::npos) << log;
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(read_bytes(backups()[0]), good);
}

TEST_F(WalletFile, CorruptFilesInTheSameSecondAreAllKept) {
  std::filesystem::create_directories(dir);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Takes the plain names of five seconds, one before now to three after, so the loads below have
  // to fall back on a numbered name whichever of those seconds they run in.
  for (auto n = now - 1; n <= now + 3; ++n)
    write_bytes(dir / ("wallet.corrupt." + std::to_string(n) + ".json"), "earlier " + std::to_string(n));
  write_bytes(file(), "first");
  load_wallet(dir);
  write_bytes(file(), "second");
  load_wallet(dir);
  auto b = backups();
  // Five earlier files and the two moved now.
  ASSERT_EQ(b.size(), 7u);
  // Compared by content, as the new names depend on the clock.
  std::multiset<std::string> contents;
  for (const auto& p : b) contents.insert(read_bytes(p));
  EXPECT_EQ(contents.count("first"), 1u);
  EXPECT_EQ(contents.count("second"), 1u);
  for (auto n = now - 1; n <= now + 3; ++n)
    EXPECT_EQ(read_bytes(dir / ("wallet.corrupt." + std::to_string(n) + ".json")), "earlier " + std::to_string(n));
}

// Tries all three ways of writing on a wallet that was not read, and the file must keep its bytes.
TEST_F(WalletFile, AFileLeftUnreadIsNotWrittenOver) {
  ASSERT_TRUE(store_wallet(dir, full_wallet()).ok());
  const std::string before = read_bytes(file());
  // Fetched while the store still answers, for the save_wallet call below.
  auto key = *wallet_key("wallet-encryption-key", "wallet");

  forget_wallet_key_for_tests();  // a process that meets the keyring locked
  store->fail_get("the keyring is locked");
  ::testing::internal::CaptureStdout();
  Wallet w = load_wallet(dir);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[wallet] keychain unavailable — encrypted wallet left untouched on disk"), std::string::npos);
  ASSERT_TRUE(w.unread);
  EXPECT_EQ(*w.unread, "keychain error: the keyring is locked");
  // store_wallet fails at its own key lookup here, before it looks at unread.
  EXPECT_EQ(store_wallet(dir, w).error_text(), "keychain error: the keyring is locked");
  w.mnemonic = "changed";
  // This call has a good key, so the refusal comes from unread alone.
  EXPECT_FALSE(save_wallet(dir, w, key).ok());  // even once a key is at hand
  // The callback would succeed, so the error shows that the update stopped before storing.
  EXPECT_EQ(update_wallet(dir, [](Wallet&) { return ok(); }).error_text(), "keychain error: the keyring is locked");
  EXPECT_EQ(read_bytes(file()), before);
  EXPECT_TRUE(backups().empty());

  // Once the store answers again, an ordinary load recovers everything.
  store->fail_get(std::nullopt);
  EXPECT_EQ(load_wallet(dir), full_wallet());
}

TEST_F(WalletFile, ALockedKeyringIsLoggedOncePerChange) {
  ASSERT_TRUE(store_wallet(dir, full_wallet()).ok());
  ASSERT_EQ(load_wallet(dir), full_wallet());
  const std::string line = "[wallet] keychain unavailable — encrypted wallet left untouched on disk";
  // Counts how often the line occurs in the captured log.
  auto count = [&](const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  ::testing::internal::CaptureStdout();
  store->fail_get("the keyring is locked");
  forget_wallet_key_for_tests();  // as a process that meets the lock
  // Five loads in one locked spell must add one line.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(load_wallet(dir).unread);
    EXPECT_TRUE(keychain_locked_out());
  }
  store->fail_get(std::nullopt);
  // A load that finds the key resets the flag, so the next failure is logged again.
  EXPECT_EQ(load_wallet(dir), full_wallet());
  store->fail_get("the keyring is locked");
  forget_wallet_key_for_tests();  // as a process that meets the lock
  load_wallet(dir);
  load_wallet(dir);
  store->fail_get(std::nullopt);
  // One line for each of the two locked spells, although seven loads failed.
  EXPECT_EQ(count(::testing::internal::GetCapturedStdout()), 2u);
  // The flag still stands from the last failure until this load finds the key.
  EXPECT_EQ(load_wallet(dir), full_wallet());
  EXPECT_FALSE(keychain_locked_out());
}

// Here the key is available, so the store is refused because of unread and not for want of a key.
TEST_F(WalletFile, AReadErrorLeavesTheFileAndBlocksWriters) {
  std::filesystem::create_directories(file());  // a folder where the file should be: reading fails
  Wallet w = load_wallet(dir);
  ASSERT_TRUE(w.unread);
  EXPECT_NE(w.unread->find("could not be read"), std::string::npos) << *w.unread;
  EXPECT_FALSE(store_wallet(dir, w).ok());
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  // The content was not seen, so nothing is moved aside.
  EXPECT_TRUE(backups().empty());
}

// The first part has three missing folder levels to create.
TEST_F(WalletFile, SaveCreatesFoldersAndAFailedSaveKeepsTheOldFile) {
  auto nested = tmp.path() / "a" / "b" / "com.corvelline.app";
  ASSERT_TRUE(store_wallet(nested, full_wallet()).ok());
  EXPECT_EQ(load_wallet(nested), full_wallet());

  ASSERT_TRUE(store_wallet(dir, full_wallet()).ok());
  const std::string before = read_bytes(file());
  std::filesystem::create_directories(dir / "wallet.json.tmp");  // the temporary file cannot be made
  Wallet other;
  other.mnemonic = "other";
  EXPECT_FALSE(store_wallet(dir, other).ok());
  EXPECT_EQ(read_bytes(file()), before);
  std::filesystem::remove(dir / "wallet.json.tmp");
  // Bytes of this leftover remaining after the new envelope would make the file fail to parse on
  // the next load.
  write_bytes(dir / "wallet.json.tmp", "left over from a crash, longer than the next envelope will be ..........");
  ASSERT_TRUE(store_wallet(dir, other).ok());
  EXPECT_EQ(load_wallet(dir).mnemonic, "other");
}

// Were the load and the store locked separately, two threads could start from the same index and
// one step would be lost.
TEST_F(WalletFile, ConcurrentUpdatesLoseNothing) {
  ASSERT_TRUE(store_wallet(dir, Wallet{}).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = update_wallet(dir, [&](Wallet& w) {
          ++w.session_index;
          w.server_alternates.push_back(std::to_string(t));
          return ok();
        });
        ASSERT_TRUE(r.ok()) << r.error_text();
      }
    });
  for (auto& th : threads) th.join();
  auto w = load_wallet(dir);
  // 4 threads with 10 updates each.
  EXPECT_EQ(w.session_index, 40u);
  EXPECT_EQ(w.server_alternates.size(), 40u);

  // The callback changes the wallet and then fails, so the 0 must not reach the file.
  auto refused = update_wallet_with<int>(dir, [](Wallet& w) -> Result<int> {
    w.session_index = 0;
    return err("no");
  });
  EXPECT_EQ(refused.error_text(), "no");
  EXPECT_EQ(load_wallet(dir).session_index, 40u);
  EXPECT_EQ(*update_wallet_with<int>(dir, [](Wallet& w) -> Result<int> { return static_cast<int>(w.session_index); }), 40);
}

// A writer killed at random points never leaves a file that does not load to a complete wallet.
TEST_F(WalletFile, KilledWritersLeaveOldOrNewContent) {
  // The key is taken before the forks, so the children use save_wallet without asking the
  // credential store.
  auto key = *wallet_key("wallet-encryption-key", "wallet");
  auto content = [](std::uint32_t n) {
    Wallet w;
    w.session_index = n;
    // The length changes with n, for example "wwwww5" for 5 and "700" for 700, so a mix of two
    // saves would not match either.
    w.mnemonic = std::string(n % 700, 'w') + std::to_string(n);
    return w;
  };
  // Gives the first round a complete wallet to fall back on if its writer is killed early.
  ASSERT_TRUE(save_wallet(dir, content(0), key).ok());
  std::mt19937 rng(12345);
  std::uint32_t last = 0;
  int kills = 0;
  for (int round = 0; round < 220; ++round) {
    // The writer reports each save it finished; every 20th round waits for one first, so some
    // rounds end after a whole save however slow the machine is.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(done[0]);
      // Runs until it is killed. Starting above last means each later save has a higher index than
      // any before it.
      for (std::uint32_t n = last + 1;; ++n)
        if (save_wallet(dir, content(n), key).ok()) (void)!::write(done[1], "s", 1);
    }
    ::close(done[1]);
    if (round % 20 == 0) {
      pollfd p{done[0], POLLIN, 0};
      // Waits at most two minutes for the first finished save.
      ASSERT_EQ(::poll(&p, 1, 120000), 1) << "round " << round;
    }
    ::usleep(std::uniform_int_distribution<int>(0, 30000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(done[0]);
    if (WIFSIGNALED(status)) ++kills;
    Wallet w = load_wallet(dir);
    ASSERT_FALSE(w.unread);
    // An index below the last one seen would mean that a finished save was undone.
    ASSERT_GE(w.session_index, last);
    // The index read from the file says what the rest must be, so this finds a partly written
    // record.
    ASSERT_EQ(w, content(w.session_index)) << "round " << round;
    last = w.session_index;
  }
  // 220 rounds leave room for a few children that ended in another way.
  EXPECT_GE(kills, 200);
  EXPECT_TRUE(backups().empty());
  EXPECT_GT(last, 0u);
}

// Edits valid files at random. The fixed seed repeats the same choices on a given run's texts,
// though the sealed text itself changes with its key and nonce.
TEST_F(WalletFile, AnyContentLoadsWithoutEndingTheProcess) {
  ASSERT_TRUE(store_wallet(dir, full_wallet()).ok());
  const std::string good = read_bytes(file());
  const std::string plain = *wallet_to_json(full_wallet());
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    // Odd rounds edit the envelope and even rounds the legacy plaintext, so both branches of the
    // load are reached.
    std::string s = (i % 2) ? good : plain;
    int edits = 1 + static_cast<int>(rng() % 4);
    // An erase can empty the text, and a remainder by size 0 is undefined.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      std::size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        // The literal has 11 characters, so index 11 picks its closing zero byte and that can be
        // inserted too.
        default: s.insert(at, 1, "{}[]\",:0-e\\"[rng() % 12]); break;
      }
    }
    write_bytes(file(), s);
    ::testing::internal::CaptureStdout();
    Wallet w = load_wallet(dir);
    ::testing::internal::GetCapturedStdout();
    // The file can be read, the key is there and a backup name is free, so each load must end in a
    // wallet or a moved file, not in one left in place.
    EXPECT_FALSE(w.unread);
  }
}

}  // namespace
}  // namespace corvl
