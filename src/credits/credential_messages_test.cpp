/*
 * Checks that replies are read strictly and that requests and replies are written in their tagged
 * form. The sample key fields come from a sandbox issuer, and the table rows alter them or build
 * small replies by hand. Errors are matched by their beginning, so a row can fix as much of the
 * wording as matters to it.
 */
#include "credits/credential_messages.hpp"

#include <gtest/gtest.h>

#include "credential_issuer.hpp"

namespace corvl {
namespace {

Json keys_fields() {
  sandbox::CredentialIssuer issuer;
  return issuer.keys_reply()["Keys"];
}

TEST(FedMessages, RepliesReadStrictly) {
  struct Case {
    const char* name;
    Json reply;
    const char* error;  // nullptr: reads; otherwise the start of the error text
  };
  // Replaces or adds one member in a Keys body that reads, so the result of a row depends on that
  // member alone.
  auto keys_with = [](const char* key, Json v) {
    Json k = keys_fields();
    k[key] = std::move(v);
    return Json{{"fed", {{"Keys", k}}}};
  };
  // Both bodies would read on their own; the reply fails because it holds two variants.
  Json two = Json::object();
  two["Keys"] = keys_fields();
  two["Error"] = Json{{"message", "x"}};
  Json no_fed = Json::object();
  no_fed["v"] = 1;
  // The date rows sit on either side of the 32-bit limit: 4294967295 reads and 4294967296 does
  // not. A bare "Keys" is a valid request but not a valid reply, and `keys` fails because the case
  // of a name matters.
  Case cases[] = {
      {"error", Json{{"fed", {{"Error", {{"message", "x"}}}}}}, nullptr},
      {"keys with an extra member", keys_with("note", "hi"), nullptr},
      {"largest 32-bit date", keys_with("expiration_date", 4294967295ull), nullptr},
      {"spend", Json{{"fed", {{"Spend", {{"accepted", true}, {"verdict", "ok"}}}}}}, nullptr},
      {"error without message", Json{{"fed", {{"Error", Json::object()}}}}, "bad fed response: missing field `message`"},
      {"spend without verdict", Json{{"fed", {{"Spend", {{"accepted", true}}}}}}, "bad fed response: missing field `verdict`"},
      {"bare variant name", Json{{"fed", "Keys"}}, "bad fed response: "},
      {"two variants", Json{{"fed", two}}, "bad fed response: "},
      {"unknown variant", Json{{"fed", {{"keys", keys_fields()}}}}, "bad fed response: unknown variant `keys`"},
      {"variant holding an array", Json{{"fed", {{"Error", Json::array()}}}}, "bad fed response: "},
      {"date over 32 bits", keys_with("expiration_date", 4294967296ull), "bad fed response: "},
      {"negative coins", keys_with("total_coins", -1), "bad fed response: "},
      {"fractional index", keys_with("indices", Json::array({1.5})), "bad fed response: "},
      {"indices missing", [&] { Json k = keys_fields(); k.erase("indices"); return Json{{"fed", {{"Keys", k}}}}; }(),
       "bad fed response: missing field `indices`"},
      {"null message", Json{{"fed", {{"Error", {{"message", nullptr}}}}}}, "bad fed response: "},
      {"bad group element", keys_with("vk", Json{{"alpha", std::string(191, 'a')}, {"beta_g1", Json::array()}, {"beta_g2", Json::array()}}),
       "bad fed response: Could not decode compressed group element"},
      {"fed null", Json{{"fed", nullptr}}, "bad fed response: "},
      {"no fed", no_fed, "no fed in reply"},
  };
  for (auto& c : cases) {
    auto r = read_fed_reply(c.reply);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error_text();
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_TRUE(r.error_text().starts_with(c.error)) << c.name << ": " << r.error_text();
    }
  }
  // The loop compares only the start of a text, so this one is checked in full.
  EXPECT_EQ(read_fed_reply(no_fed).error_text(), "no fed in reply");
  // Uses the first row by position: `cases[0]` must stay the "error" row with the message x.
  EXPECT_EQ(std::get<FedError>(*read_fed_reply(cases[0].reply)).message, "x");
}

TEST(FedMessages, WritesTheTaggedForms) {
  EXPECT_EQ(serialize_fed_request(FedKeysRequest{})->dump(), "\"Keys\"");
  FedWithdrawRequest w;
  w.user_pk = G1Element{std::string(96, 'a')};
  Json j = *serialize_fed_request(w);
  ASSERT_EQ(j.size(), 1u);
  // Collects the names in the order they are written, because user_pk has to come before req.
  std::vector<std::string> keys;
  for (auto& [k, v] : j["Withdraw"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"user_pk", "req"}));
  EXPECT_EQ(j["Withdraw"]["user_pk"], Json({{"pk", std::string(96, 'a')}}));

  // A Keys reply written back keeps the table order and reads into the same values.
  Json fields = keys_fields();
  auto read = deserialize_fed_response(Json{{"Keys", fields}});
  ASSERT_TRUE(read.ok()) << read.error_text();
  Json written = *fed_response_to_json(*read);
  EXPECT_EQ(written, Json({{"Keys", fields}}));
  std::vector<std::string> order;
  for (auto& [k, v] : written["Keys"].items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"vk", "auth_vks", "indices", "coin_sigs", "date_sigs", "expiration_date",
                                             "total_coins"}));
}

}  // namespace
}  // namespace corvl
