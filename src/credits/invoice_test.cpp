/*
 * Tests the invoice helpers without a relay: the mapping of the payment method, the signed
 * request, the card link check, the QR codes and the final shaping of a reply. Replies are written
 * by hand, malformed ones included, and card() builds the option that the link cases vary. Key
 * order is compared as well as values, through keys_of, because the members are expected in a
 * fixed order.
 */
#include "credits/invoice.hpp"

#include <gtest/gtest.h>

#include "account/qr.hpp"
#include "common/base64.hpp"
#include "nym/server_request.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// False too when `sig` is not base64, because verify is reached only with decoded bytes. `text`
// must match the signed bytes exactly, prefix and separators included.
bool signed_over(const AccountKeys& keys, const std::string& text, const std::string& sig) {
  auto bytes = base64_decode(sig);
  return bytes && Ed25519Key::verify(keys.signing_key.public_key(),
                                     {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, *bytes);
}

// Takes any JSON value, so a case can give a link that is a number or null.
Json card(Json checkout) { return Json{{"method", "card"}, {"checkout", std::move(checkout)}}; }

TEST(InvoiceMethod, OnlyExactNyxAndCardPassEverythingElseIsBtc) {
  // The row " nyx" shows that spaces are not trimmed before comparing.
  struct Case {
    std::optional<std::string> in;
    const char* sent;
  } cases[] = {{"nyx", "nyx"}, {"card", "card"}, {"btc", "btc"},   {"NYX", "btc"}, {"Card", "btc"},
               {"eth", "btc"}, {"", "btc"},      {" nyx", "btc"}, {std::nullopt, "btc"}};
  for (const auto& c : cases) EXPECT_EQ(invoice_method(c.in), c.sent) << c.in.value_or("<none>");
}

TEST(InvoiceCreateRequest, MembersInOrderAndTheAccountSignsTheAmountNotTheMethod) {
  auto keys = derive_account_key(kTestPhrase);
  ASSERT_TRUE(keys);
  // The two requests differ in method and testnet flag, which lets the loop below show that
  // neither is part of the signed text.
  Json by_card = invoice_create_request(*keys, 25, "card", false);
  Json by_nym = invoice_create_request(*keys, 25, "nyx", true);
  EXPECT_EQ(keys_of(by_card),
            (std::vector<std::string>{"v", "kind", "id", "publicKey", "usd", "method", "nonce", "sig"}));
  EXPECT_EQ(keys_of(by_nym),
            (std::vector<std::string>{"v", "kind", "id", "publicKey", "usd", "method", "nonce", "sig", "testnet"}));
  EXPECT_EQ(by_nym["testnet"], Json(true));
  EXPECT_EQ(by_card["v"], 1);
  EXPECT_EQ(by_card["kind"], "invoice.create");
  EXPECT_EQ(by_card["publicKey"], keys->public_key_pem);
  EXPECT_EQ(by_card["usd"], 25);
  EXPECT_EQ(by_card["method"], "card");
  for (const Json* r : {&by_card, &by_nym}) {
    const std::string id = (*r)["id"], nonce = (*r)["nonce"];
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_NE(id, nonce);
    // For 25 dollars the signed text is the account fingerprint, ":invoice:25:" and the nonce.
    // invoice_create_request passes only "invoice:25" and the nonce; the fingerprint is added by
    // sign_request.
    EXPECT_TRUE(signed_over(*keys, keys->fingerprint + ":invoice:25:" + nonce, (*r)["sig"]));
  }
  // A repeated nonce would give the same amount the same signature twice.
  EXPECT_NE(by_card["nonce"], by_nym["nonce"]);
  // "app" follows "testnet" on the wire.
  auto wire = Json::parse(*encode_request(by_nym));
  auto k = keys_of(wire);
  EXPECT_EQ(std::vector<std::string>(k.end() - 2, k.end()), (std::vector<std::string>{"testnet", "app"}));
}

TEST(CardCheckout, OnlyHttpsLinksWhoseHostIsTheDomainOrASubdomain) {
  struct Case {
    Json link;
    bool kept;
  } cases[] = {
      {"https://mollie.com/checkout/x", true},
      {"https://pay.mollie.com/checkout/x?a=b", true},
      {"https://a.b_c.mollie.com/p", true},
      {"https://pay.mollie.com", true},  // no path at all
      {"https://evilmollie.com/x", false},
      {"https://mollie.com:443/x", false},
      {"https://mollie.com.evil.example/x", false},
      {"http://mollie.com/x", false},
      {"HTTPS://mollie.com/x", false},
      {"https://MOLLIE.COM/x", false},
      {" https://mollie.com/x", false},
      // Only a plain host name counts: these go elsewhere, or carry user information.
      {"https://evil.example?.mollie.com/x", false},
      {"https://evil.example#.mollie.com/x", false},
      {"https://evil.example\\.mollie.com/x", false},
      {"https://user@pay.mollie.com/x", false},
      {"", false},
      {42, false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // The NYM option comes first, so the check has to step over it to find the card.
    Json options = Json::array({Json{{"method", "NYM"}, {"uri", "nym:x"}}, card(c.link)});
    // The link is read as text only when it should be kept; get<std::string>() would throw for the
    // rows 42 and null.
    std::string expected = c.kept ? c.link.get<std::string>() : "";
    EXPECT_EQ(checked_card_checkout(options, "mollie.com"), expected) << c.link.dump();
  }
  const Json good = card("https://pay.mollie.com/c");
  // Only the first card option is looked at; other methods' links never count.
  EXPECT_EQ(checked_card_checkout(Json::array({card("http://pay.mollie.com/c"), good}), "mollie.com"), "");
  EXPECT_EQ(checked_card_checkout(Json::array({Json{{"method", "card"}}, good}), "mollie.com"), "");
  EXPECT_EQ(checked_card_checkout(Json::array({Json{{"method", "BTC"}, {"checkout", "https://mollie.com/"}}}),
                                  "mollie.com"),
            "");
  EXPECT_EQ(checked_card_checkout(Json::array({Json{{"method", "Card"}, {"checkout", "https://mollie.com/"}}}),
                                  "mollie.com"),
            "");
  // An empty domain setting passes no link, not every link.
  for (const char* link : {"https:///x", "https://./x", "https://mollie.com/x"})
    EXPECT_EQ(checked_card_checkout(Json::array({card(link)}), ""), "") << link;
}

TEST(PaymentQr, LogoCodeForNymPlainForOthersNoneForCard) {
  Json options = Json::array({
      Json{{"method", "NYM"}, {"uri", "nym:n1dest?amount=100&memo=m"}, {"memo", "m"}},
      Json{{"method", "BTC"}, {"qr", "server's own"}, {"uri", "bitcoin:bc1dest?amount=0.0001"}, {"amount", "0.0001"}},
      Json{{"method", "card"}, {"checkout", "https://pay.mollie.com/c"}, {"uri", "card:x"}},
      Json{{"method", "nym"}},  // not the NYM method; no uri
      Json(42),
  });
  Json out = attach_payment_qr_codes(options);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["qr"], qr_svg_with_logo("nym:n1dest?amount=100&memo=m"));
  // A new "qr" goes to the end.
  EXPECT_EQ(keys_of(out[0]), (std::vector<std::string>{"method", "uri", "memo", "qr"}));
  EXPECT_EQ(out[1]["qr"], qr_svg("bitcoin:bc1dest?amount=0.0001"));
  EXPECT_EQ(keys_of(out[1]), (std::vector<std::string>{"method", "qr", "uri", "amount"}));  // replaced in place
  // A card option is left as it was, even though it has a uri that could be encoded.
  EXPECT_EQ(out[2], options[2]);
  // Lower-case "nym" gets the plain code, and the missing uri is encoded as empty text.
  EXPECT_EQ(out[3]["qr"], qr_svg(""));
  EXPECT_EQ(out[4], Json(42));
  // Guards the comparisons above: they would also hold if both QR functions returned the same
  // empty text.
  EXPECT_NE(out[0]["qr"], out[1]["qr"]);
  EXPECT_NE(out[0]["qr"].get<std::string>().find("<svg"), std::string::npos);
  // An object in place of the list gives an empty list, even when it looks like an option itself.
  EXPECT_EQ(attach_payment_qr_codes(Json::object({{"method", "NYM"}})), Json::array());
}

TEST(PaymentQr, AServerQrOnACardOptionIsDropped) {
  const Json card_option = {{"method", "card"},
                            {"qr", "<svg onload=\"alert(1)\"></svg>"},
                            {"checkout", "https://pay.mollie.com/c"},
                            {"amount", "5.00"}};
  for (const Json& qr : {Json("<svg/>"), Json(nullptr), Json::object()}) {
    Json option = card_option;
    option["qr"] = qr;
    Json out = attach_payment_qr_codes(Json::array({option}));
    // "qr" is gone whatever its type, null included, and the members around it keep their order.
    EXPECT_EQ(keys_of(out[0]), (std::vector<std::string>{"method", "checkout", "amount"})) << qr.dump();
  }
  // The same holds on the way through invoice_from_reply, and dropping the code does not cost the
  // option its link.
  Json inv = invoice_from_reply(Json{{"options", Json::array({card_option})}}, "mollie.com");
  EXPECT_FALSE(inv["options"][0].contains("qr"));
  EXPECT_EQ(inv["checkout"], "https://pay.mollie.com/c");
}

TEST(InvoiceFromReply, CopiesChecksAndFillsWhatIsMissing) {
  // The members are given in another order than the result's, with extras, so the output order has
  // to come from invoice_from_reply itself.
  Json reply = {{"v", 1},
                {"kind", "invoice"},
                {"id", "r1"},
                {"testnet", true},
                {"options", Json::array({Json{{"method", "NYM"}, {"uri", "nym:a"}}, card("https://pay.mollie.com/c")})},
                {"instruction", "pay"},
                {"expiresAt", 1700000000000},
                {"amountCorvl", 500000},
                {"amountUsd", 5},
                {"invoiceId", "inv_1"},
                {"extra", "dropped"}};
  Json inv = invoice_from_reply(reply, "mollie.com");
  EXPECT_EQ(keys_of(inv), (std::vector<std::string>{"invoiceId", "amountUsd", "amountCorvl", "expiresAt", "instruction",
                                                    "options", "checkout", "testnet"}));
  EXPECT_EQ(inv["invoiceId"], "inv_1");
  EXPECT_EQ(inv["amountCorvl"], 500000);
  EXPECT_EQ(inv["expiresAt"], 1700000000000);
  EXPECT_EQ(inv["options"], attach_payment_qr_codes(reply["options"]));
  EXPECT_EQ(inv["checkout"], "https://pay.mollie.com/c");
  EXPECT_EQ(inv["testnet"], true);

  // What a reply with nothing usable gives: every member is still present, as null, an empty list,
  // "" or false.
  const Json empty = {{"invoiceId", nullptr}, {"amountUsd", nullptr}, {"amountCorvl", nullptr},
                      {"expiresAt", nullptr}, {"instruction", nullptr}, {"options", Json::array()},
                      {"checkout", ""},       {"testnet", false}};
  for (const Json& odd : {Json("not an object"), Json::array({1}), Json(nullptr), Json::object()})
    EXPECT_EQ(invoice_from_reply(odd, "mollie.com"), empty) << odd.dump();
  // Neither the text "true" nor the number 1 is converted to a boolean.
  for (const Json& flag : {Json("true"), Json(1), Json(false), Json(nullptr)})
    EXPECT_EQ(invoice_from_reply(Json{{"testnet", flag}}, "mollie.com")["testnet"], false) << flag.dump();
  EXPECT_EQ(invoice_from_reply(Json{{"options", Json{{"method", "NYM"}}}}, "mollie.com")["options"], Json::array());
}

TEST(ReplyMembers, NamedMembersInOrderNullWhereMissing) {
  EXPECT_EQ(reply_members(Json{{"kind", "invoice.status"}, {"status", "paid"}}, {"status", "entitlement", "watch"}),
            (Json{{"status", "paid"}, {"entitlement", nullptr}, {"watch", nullptr}}));
  Json full = {{"watch", Json{{"connected", true}}}, {"extra", 1}, {"entitlement", 7}, {"status", Json::array()}};
  // Compared as text to pin the order as well: the reply starts with `watch`, the result with
  // `status`.
  EXPECT_EQ(reply_members(full, {"status", "entitlement", "watch"}).dump(),
            R"({"status":[],"entitlement":7,"watch":{"connected":true}})");
  // A reply that is not an object yields the names with null rather than an error.
  EXPECT_EQ(reply_members(Json(3), {"ok"}), (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace corvl
