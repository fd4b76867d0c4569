/*
 * Checks the record format from both ends: what encrypt_record writes, and what read_vault_file
 * accepts or rejects with which text. The sealed cases start from one good envelope and change a
 * single member, so each failure has one cause. The summary cases run session_summary and
 * summary_to_json together and compare the JSON text, which also fixes the key order.
 */
#include "vault/vault_record.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/strict_json.hpp"
#include "wallet/wallet.hpp"

namespace corvl {
namespace {

// Equal fill bytes give equal keys, so key_of(3) and key_of(4) stand for the right and the wrong
// key.
WalletKey key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return WalletKey(b);
}

const char* const kDecryptFailed = "wallet decryption failed (wrong key or tampered file)";

TEST(VaultRecord, SealedFileIsCompactEnvelopeOverCompactRecord) {
  auto key = key_of(7);
  Record r{1700000000123, Json::parse(R"({"id":"abc","title":"Trip","messages":[1,2]})")};
  auto bytes = encrypt_record(key, r);
  ASSERT_TRUE(bytes) << bytes.error_text();

  auto outer = parse_json_strict(*bytes);
  ASSERT_TRUE(outer);
  std::vector<std::string> keys;
  for (auto& [k, v] : outer->items()) keys.push_back(k);
  // A vector comparison, so the order of the envelope's members counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "alg", "nonce", "ct"}));
  EXPECT_EQ((*outer)["v"], 1);
  EXPECT_EQ((*outer)["alg"], "aes-256-gcm");
  EXPECT_EQ(base64_decode((*outer)["nonce"].get<std::string>())->size(), 12u);
  // The title must not be legible in the file.
  EXPECT_EQ(bytes->find("Trip"), std::string::npos);

  auto plain = open_envelope(key, *envelope_from_value(*outer));
  // Compared as text: a space or a swapped key in the sealed JSON would fail here.
  EXPECT_EQ(*plain, R"({"updated":1700000000123,"session":{"id":"abc","title":"Trip","messages":[1,2]}})");

  auto back = read_vault_file(key, *bytes);
  ASSERT_TRUE(back) << back.error_text();
  EXPECT_EQ(back->updated, r.updated);
  EXPECT_EQ(back->session, r.session);
}

TEST(VaultRecord, OlderPlainRecordReadsAsIsAndIgnoresOtherKeys) {
  // The keys come in the reverse of the written order, and 0 is a valid time.
  auto r = read_vault_file(key_of(1), R"({"session":{"id":"x"},"extra":true,"updated":0})");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->updated, 0u);
  EXPECT_EQ(r->session, Json::parse(R"({"id":"x"})"));
  // A null conversation is still a present one.
  EXPECT_TRUE(read_vault_file(key_of(1), R"({"updated":1,"session":null})"));
}

TEST(VaultRecord, UnreadableFilesFailWithTheReadersText) {
  auto key = key_of(3);
  auto sealed = parse_json_strict(*encrypt_record(key, Record{5, Json::object()}));
  // Works on a copy, so every case starts from the same intact envelope.
  auto with = [&](const char* member, Json value) {
    Json e = *sealed;
    e[member] = std::move(value);
    return e.dump();
  };
  auto without = [&](const char* member) {
    Json e = *sealed;
    e.erase(member);
    return e.dump();
  };
  std::string ct = (*sealed)["ct"].get<std::string>();
  // Swaps the first character for another base64 letter: the text still decodes, and it is the
  // decryption that has to notice the change.
  ct[0] = ct[0] == 'A' ? 'B' : 'A';
  const std::uint8_t eight[8] = {};
  // Seals any text under the right key, to reach the errors that come after a successful
  // decryption.
  auto inner = [&](const std::string& plaintext) { return *seal_envelope(key, plaintext); };

  struct Case {
    const char* name;
    std::string bytes;
    const WalletKey& key;
    std::string error;  // empty: any text
  };
  // Cases hold their key by reference, so both keys must outlive the table.
  const WalletKey other = key_of(4);
  const std::vector<Case> cases = {
      {"not json", "{\"updated\":", key, ""},
      {"duplicate key", R"({"updated":1,"updated":2,"session":1})", key, "duplicate field `updated`"},
      {"no updated", R"({"session":{}})", key, "missing field `updated`"},
      {"no session", R"({"updated":1})", key, "missing field `session`"},
      {"negative updated", R"({"updated":-1,"session":{}})", key, ""},
      {"fractional updated", R"({"updated":1.5,"session":{}})", key, ""},
      {"not an object", "[1,2]", key, ""},
      {"other cipher", with("alg", "aes-128-gcm"), key, "missing field `updated`"},
      {"envelope without ct", without("ct"), key, "missing field `ct`"},
      {"wrong key", sealed->dump(), other, kDecryptFailed},
      {"tampered", with("ct", ct), key, kDecryptFailed},
      {"nonce of 8 bytes", with("nonce", base64_encode(std::span<const std::uint8_t>(eight, 8))), key, kDecryptFailed},
      {"bad base64", with("nonce", "@@@@"), key, ""},
      {"plaintext not a record", inner(R"({"session":1})"), key, "missing field `updated`"},
      {"plaintext not utf-8", inner("\xff"), key, ""},
  };
  for (const auto& c : cases) {
    auto r = read_vault_file(c.key, c.bytes);
    ASSERT_FALSE(r) << c.name;
    // Cases with no expected text must still fail with some message.
    EXPECT_FALSE(r.error_text().empty()) << c.name;
    if (!c.error.empty()) EXPECT_EQ(r.error_text(), c.error) << c.name;
  }
}

TEST(VaultRecord, SummaryReadsFourMembersByType) {
  struct Case {
    const char* session;
    const char* summary;  // nullptr: no summary
  };
  // Members of the wrong type count as absent: a model of 7 gives null, and messages {"0":1} gives
  // count 0 although the object has one member. Only a missing or non-string id costs the whole
  // summary.
  const Case cases[] = {
      {R"({"id":"a","title":"Hi","model":"m1","messages":[{},{},{}]})",
       R"({"id":"a","title":"Hi","model":"m1","updated":9,"count":3})"},
      {R"({"id":"a","title":"","model":7,"messages":{"0":1}})",
       R"({"id":"a","title":"untitled","model":null,"updated":9,"count":0})"},
      {R"({"id":"a","title":["x"]})", R"({"id":"a","title":"untitled","model":null,"updated":9,"count":0})"},
      {R"({"title":"no id"})", nullptr},
      {R"({"id":5})", nullptr},
      {R"([1])", nullptr},
  };
  for (const auto& c : cases) {
    auto s = session_summary(Record{9, Json::parse(c.session)});
    if (!c.summary) {
      EXPECT_FALSE(s) << c.session;
      continue;
    }
    ASSERT_TRUE(s) << c.session;
    EXPECT_EQ(summary_to_json(*s).dump(), c.summary);
  }
}

}  // namespace
}  // namespace corvl
