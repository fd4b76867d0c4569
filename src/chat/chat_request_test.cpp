/*
 * Checks the chat request from its time-out to its signature. The time-out cases feed small
 * catalogues to chat_timeout_ms. The request tests start from hello_args, build a free or signed
 * request and compare its keys in order, since that order is part of what is sent. The signature
 * test plays the server's part: it rebuilds the body from the received fields and verifies the
 * signature over it.
 */
#include "chat/chat_request.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// The message holds an accented letter, quotes and a line break, so the body tests also cover how
// such characters are written.
ChatArgs hello_args() {
  ChatArgs a;
  a.model = "gemini-3.5-flash";
  a.messages = Json::array({{{"role", "user"}, {"content", "Héllo \"there\"\n"}}});
  return a;
}

TEST(ChatTimeout, TheCatalogueCanOnlyLengthenTheWait) {
  auto catalogue = [](const char* text) { return std::optional<Json>(Json::parse(text)); };
  struct Case {
    const char* what;
    std::optional<Json> catalogue;
    std::uint64_t want;
  };
  // All cases look up model "m". In the first of the two order cases, the 7 is skipped as no
  // object, and the entry without a time-out then ends the search before the 180000 is reached.
  // The last value is the largest 64-bit number, which must be cut to the cap.
  const Case cases[] = {
      {"above the floor", catalogue(R"([{"model":"m","timeoutMs":180000}])"), 180000},
      {"exactly the floor", catalogue(R"([{"model":"m","timeoutMs":120000}])"), 120000},
      {"below the floor", catalogue(R"([{"model":"m","timeoutMs":5000}])"), 120000},
      {"as a text", catalogue(R"([{"model":"m","timeoutMs":"180000"}])"), 120000},
      {"with a fraction", catalogue(R"([{"model":"m","timeoutMs":180000.5}])"), 120000},
      {"negative", catalogue(R"([{"model":"m","timeoutMs":-180000}])"), 120000},
      {"no catalogue", std::nullopt, 120000},
      {"not an array", catalogue(R"({"model":"m","timeoutMs":180000})"), 120000},
      {"unlisted model", catalogue(R"([{"model":"other","timeoutMs":180000}])"), 120000},
      {"model in other case", catalogue(R"([{"model":"M","timeoutMs":180000}])"), 120000},
      {"the first entry decides", catalogue(R"([7,{"model":"m"},{"model":"m","timeoutMs":180000}])"), 120000},
      {"the first entry decides (longer)", catalogue(R"([{"model":"m","timeoutMs":200000},{"model":"m"}])"), 200000},
      {"huge values are capped at a day", catalogue(R"([{"model":"m","timeoutMs":18446744073709551615}])"),
       kChatTimeoutCapMs},
  };
  for (const auto& c : cases) EXPECT_EQ(chat_timeout_ms(c.catalogue, "m"), c.want) << c.what;
  // A lower floor (tests scale the transport's limits) stands in wherever 120000 would.
  EXPECT_EQ(chat_timeout_ms(std::nullopt, "m", 1200), 1200u);
  // The lower floor does not hold back a catalogue value that is above the usual one.
  EXPECT_EQ(chat_timeout_ms(catalogue(R"([{"model":"m","timeoutMs":180000}])"), "m", 1200), 180000u);
}

TEST(ChatRequest, FreeRequestCarriesNoSessionAndOnlyTheGivenOptions) {
  ChatArgs a = hello_args();
  Json plain = free_chat_request(a);
  EXPECT_EQ(keys_of(plain), (std::vector<std::string>{"v", "kind", "id", "model", "messages", "stream", "chunkedImages"}));
  EXPECT_EQ(plain["v"], 1);
  EXPECT_EQ(plain["kind"], "chat");
  EXPECT_EQ(plain["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(plain["messages"], a.messages);
  EXPECT_EQ(plain["stream"], false);
  EXPECT_EQ(plain["chunkedImages"], true);
  // Two requests from the same arguments must still differ in their id.
  EXPECT_NE(free_chat_request(a)["id"], plain["id"]);

  a.max_tokens = 4096;
  a.live = true;
  // Zero is a given value, unlike an unset option, so it has to be sent as 0.
  a.thinking_budget = 0;
  a.image_size = "2K";
  Json full = free_chat_request(a);
  EXPECT_EQ(keys_of(full), (std::vector<std::string>{"v", "kind", "id", "model", "messages", "stream", "maxTokens",
                                                     "live", "thinkingBudget", "imageSize", "chunkedImages"}));
  EXPECT_EQ(full["live"], true);
  EXPECT_EQ(full["thinkingBudget"], 0);

  // bigReply changes nothing; live false is left out, never sent as false.
  a.big_reply = true;
  a.live = false;
  Json big = free_chat_request(a);
  // The ids are random and would spoil the comparison. Dropping "live" from the earlier request
  // leaves just what the new one should hold.
  big.erase("id");
  full.erase("id");
  full.erase("live");
  EXPECT_EQ(big.dump(), full.dump());
}

TEST(ChatRequest, SignedRequestIsSignedOverTheBodyTheServerCanRebuild) {
  auto keys = *derive_session_key(kTestPhrase, 2);
  ChatArgs a = hello_args();
  a.thinking_budget = 2048;
  auto r = signed_chat_request(a, keys, 8);
  ASSERT_TRUE(r) << r.error_text();
  // The session fields stand between "stream" and the options. maxTokens was not given, so it is
  // missing here although the signed body names it as null.
  EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"v", "kind", "id", "model", "messages", "stream", "sessionId",
                                                   "counter", "sig", "publicKey", "thinkingBudget", "chunkedImages"}));
  EXPECT_EQ((*r)["sessionId"], keys.fingerprint);
  EXPECT_EQ((*r)["counter"], 8);
  EXPECT_EQ((*r)["publicKey"], keys.public_key_pem);

  // What the server recomputes from the keys it received: compact, maxTokens null when absent.
  Json body = {{"model", (*r)["model"]}, {"messages", (*r)["messages"]}, {"maxTokens", nullptr}};
  EXPECT_EQ(*chat_body_text(a), body.dump());
  // The literal text pins the exact bytes: the accented letter stays as UTF-8, while quotes and
  // the line break are escaped.
  EXPECT_EQ(*chat_body_text(a),
            R"({"model":"gemini-3.5-flash","messages":[{"role":"user","content":"Héllo \"there\"\n"}],"maxTokens":null})");
  // The signed text is put together here independently of the signing code, from fingerprint,
  // counter and body hash, so a change of format on that side makes the verification fail.
  const std::string signed_text = keys.fingerprint + ":8:" + sha256_hex(body.dump());
  auto sig = base64_decode((*r)["sig"].get<std::string>());
  ASSERT_TRUE(sig);
  auto pub = keys.signing_key.public_key();
  EXPECT_TRUE(Ed25519Key::verify(pub, std::span(reinterpret_cast<const std::uint8_t*>(signed_text.data()),
                                                signed_text.size()),
                                 *sig));
  // An Ed25519 signature has 64 bytes, which base64 with padding turns into 22 groups of 4, or 88
  // characters.
  EXPECT_EQ((*r)["sig"].get<std::string>().size(), 88u);

  a.max_tokens = 4096;
  EXPECT_EQ(*chat_body_text(a), R"({"model":"gemini-3.5-flash","messages":[{"role":"user","content":"Héllo \"there\"\n"}],"maxTokens":4096})");
}

TEST(ChatRequest, AMessageTheWriterCannotWriteFailsBeforeSigning) {
  auto keys = *derive_session_key(kTestPhrase, 0);
  ChatArgs a = hello_args();
  // The byte 0xff never occurs in valid UTF-8, so writing the body throws and the error has to
  // come back as a result.
  a.messages = Json::array({{{"content", std::string("bad \xff byte")}}});
  auto r = signed_chat_request(a, keys, 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error_text().find("UTF-8"), std::string::npos) << r.error_text();
}

// Goes from arguments to request and back, so a key renamed on one side alone is noticed. An unset
// budget reads back as 0 and an unset live flag as false.
TEST(ChatRequest, TheSentRequestNamesWhatItIsPricedBy) {
  ChatArgs a = hello_args();
  a.thinking_budget = 512;
  a.live = true;
  auto turn = priced_turn_of(free_chat_request(a));
  EXPECT_EQ(turn.model, "gemini-3.5-flash");
  EXPECT_EQ(turn.messages, a.messages);
  EXPECT_EQ(turn.thinking_budget, 512u);
  EXPECT_TRUE(turn.live);
  auto bare = priced_turn_of(free_chat_request(hello_args()));
  EXPECT_EQ(bare.thinking_budget, 0u);
  EXPECT_FALSE(bare.live);
  // A change of server or of session alone must give another key.
  EXPECT_NE(replay_key("server-a", "s"), replay_key("server-b", "s"));
  EXPECT_NE(replay_key("server-a", "s"), replay_key("server-a", "t"));
}

}  // namespace
}  // namespace corvl
