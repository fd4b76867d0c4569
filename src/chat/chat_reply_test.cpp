/*
 * Checks how a charge is weighed against the fair estimate and how paid and free replies are cut
 * down to the JSON the page gets. The price tests call check_overcharge and then ask
 * is_flagged_dishonest about the same server. That flag outlives the call, so a server name
 * flagged in one case must not serve in a case that expects no flag. Flagging also writes a log
 * line to stdout, which the tests that provoke it capture. The shape tests build replies by hand
 * and compare the JSON that comes out.
 */
#include "chat/chat_reply.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "account/account_test_support.hpp"
#include "credit_types/purse.hpp"
#include "credits/trust_flags.hpp"
#include "wallet/wallet.hpp"

namespace corvl {
namespace {

// The price is a Json rather than a number so that tests can put a text, a negative or a fraction
// where the charge belongs. Without `text` the key is left out altogether, not set to null.
Json reply_charging(Json price, const char* text = nullptr) {
  Json r = {{"kind", "chat"}, {"usage", {{"outputTokens", 3}, {"billing", {{"priceCorvl", std::move(price)}}}}}};
  if (text) r["text"] = text;
  return r;
}

TEST(ChatReply, OverchargeLimitIsFourTimesTheEstimate) {
  struct Case {
    std::uint64_t charged, fair;
    bool warned;
  };
  // Both conditions must hold: the charge reaches 51 and lies strictly above four times the
  // estimate. 50 against 1 is over the limit of 4 but too small to matter; 52 against 13 sits
  // exactly on the limit and passes, while 53 is flagged. An estimate of 2^60 gives a limit of
  // 2^62, still below the largest charge.
  const Case cases[] = {
      {50, 1, false},  {51, 1, true},   {51, 12, true}, {48, 12, false}, {52, 13, false},
      {53, 13, true},  {51, 0, true},   {50, 0, false}, {UINT64_MAX, std::uint64_t{1} << 60, true},
      {UINT64_MAX, UINT64_MAX, false},  // the limit saturates
  };
  for (const auto& c : cases) {
    auto w = overcharge_warning(c.charged, c.fair);
    ASSERT_EQ(w.has_value(), c.warned) << c.charged << " vs " << c.fair;
    if (w) {
      EXPECT_EQ(w->charged, c.charged);
      EXPECT_EQ(w->fair_estimate, c.fair);
    }
  }
}

TEST(ChatReply, OverchargeFlagsTheServerOnceAndWarns) {
  const std::string server = "chat-reply-over.key@gw";
  testing::internal::CaptureStdout();
  // Empty conversation and no answer text: the estimate is 0, so 51 is flagged.
  auto w = check_overcharge(reply_charging(51), "gemini-3.5-flash", Json::array(), server);
  // The second charge goes to a server that is already flagged. The caller still gets its warning,
  // with an estimate of 2 for the one-letter answer and so a limit of 8, but no second log line
  // appears.
  auto again = check_overcharge(reply_charging(900, "x"), "gemini-3.5-flash", Json::array(), server);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(w);
  // Comparing the dumped text rather than the Json also pins the key order and the factor being
  // written as 4.0.
  EXPECT_EQ(to_json(*w).dump(), R"({"kind":"overcharge","charged":51,"fairEstimate":0,"factor":4.0})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fair_estimate, 2u);
  EXPECT_TRUE(is_flagged_dishonest(server));
  EXPECT_NE(log.find("ERROR app_lib: [trust] flagged " + server +
                     " as dishonest: overcharge: charged 51 CORVL vs ~0 fair (>4×) — refusing further money ops to "
                     "it this run\n"),
            std::string::npos)
      << log;
  // One line break in the captured log means one log line for the two overcharges.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// Where no fair comparison is possible, the check must give neither a warning nor a flag, however
// high the charge looks.
TEST(ChatReply, ChargesThatAreNotCompared) {
  Json with_picture = reply_charging(1'000'000);
  with_picture["images"] = Json::array({{{"mimeType", "image/png"}, {"data", "AAAA"}}});
  Json no_billing = {{"usage", {{"outputTokens", 3}}}, {"text", "x"}};
  // Here the content is an array of parts instead of a plain string, which leaves no text to
  // estimate from.
  const Json parts = Json::array({{{"role", "user"}, {"content", Json::array({{{"type", "text"}}})}}});
  struct Case {
    const char* what;
    Json reply;
    std::string model;
    Json messages;
  };
  const Case cases[] = {
      {"a generated picture", with_picture, "gemini-3.5-flash", Json::array()},
      {"charge as a text", reply_charging("9999"), "gemini-3.5-flash", Json::array()},
      {"negative charge", reply_charging(-9999), "gemini-3.5-flash", Json::array()},
      {"fractional charge", reply_charging(9999.5), "gemini-3.5-flash", Json::array()},
      {"no billing", no_billing, "gemini-3.5-flash", Json::array()},
      {"no usage", Json{{"text", "x"}}, "gemini-3.5-flash", Json::array()},
      {"unlisted model", reply_charging(9999), "not-in-the-table", Json::array()},
      {"content as parts", reply_charging(9999), "gemini-3.5-flash", parts},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own server name, so a flag raised by one cannot show up in the next.
    const std::string server = "chat-reply-skip-" + std::to_string(n++) + "@gw";
    EXPECT_FALSE(check_overcharge(c.reply, c.model, c.messages, server)) << c.what;
    EXPECT_FALSE(is_flagged_dishonest(server)) << c.what;
  }
  // An empty picture list is no picture: the charge is compared.
  Json empty_images = reply_charging(100);
  empty_images["images"] = Json::array();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(check_overcharge(empty_images, "gemini-3.5-flash", Json::array(), "chat-reply-empty-images@gw"));
  testing::internal::GetCapturedStdout();
}

TEST(ChatReply, WhatTheRequestAllowsBesidesTextIsNotHeldAgainstTheServer) {
  testing::internal::CaptureStdout();
  const Json hello = Json::array({{{"role", "user"}, {"content", "Hello"}}});
  // 22,000 units: fair for a 16k thinking budget (about 20,000 with the margin), far above the text alone.
  Json reply = reply_charging(22000, "Fine.");
  struct Case {
    const char* what;
    PricedTurn turn;
    bool warned;
  };
  // The budget decides through the limit of four times the estimate. 16384 tokens give about
  // 20,000 units and a limit near 80,000, well above 22,000. 1024 tokens are a sixteenth of that,
  // about 1,250 units, and the limit of roughly 5,000 is exceeded.
  const Case cases[] = {
      {"text alone", {"gemini-3.5-flash", hello, 0, false}, true},
      {"budget allowed at the output rate", {"gemini-3.5-flash", hello, 16384, false}, false},
      {"budget too small for the charge", {"gemini-3.5-flash", hello, 1024, false}, true},
      {"live search", {"gemini-3.5-flash", hello, 0, true}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string server = "chat-reply-turn-" + std::to_string(n++) + "@gw";
    EXPECT_EQ(check_overcharge(reply, c.turn, server).has_value(), c.warned) << c.what;
    EXPECT_EQ(is_flagged_dishonest(server), c.warned) << c.what;
  }
  // The thinking allowance is the budget or the thinking tokens the usage reports, whichever is less.
  struct Reported {
    const char* what;
    Json thought;
    bool warned;
  };
  // A reported 0 is not the same as no report: 0 shrinks the allowance to nothing and the charge
  // is flagged, while a missing count leaves the whole budget. A report of 90000 counts as 16384,
  // so a server cannot raise its own fair price beyond what the request allowed.
  const Reported reported[] = {
      {"no thinking reported: the budget", Json(), false},
      {"the whole budget thought", 16384, false},
      {"more thought than the budget: the budget", 90000, false},
      {"a model that did not think", 0, true},
      {"a little thinking", 200, true},
  };
  for (const auto& r : reported) {
    Json billed = reply;
    // A null case leaves the key out of the usage, so it tests a missing count and not a null one.
    if (!r.thought.is_null()) billed["usage"]["thoughtTokens"] = r.thought;
    const std::string server = "chat-reply-thought-" + std::to_string(n++) + "@gw";
    EXPECT_EQ(check_overcharge(billed, PricedTurn{"gemini-3.5-flash", hello, 16384, false}, server).has_value(),
              r.warned)
        << r.what;
  }
  // A file sent beside the text: its price cannot be estimated from the text.
  const Json with_file = Json::array({{{"role", "user"}, {"content", "Hello"}, {"attachments", Json::array({{{"name", "a.pdf"}}})}}});
  EXPECT_FALSE(check_overcharge(reply_charging(1'000'000, "Fine."), PricedTurn{"gemini-3.5-flash", with_file, 0, false},
                                "chat-reply-file@gw"));
  EXPECT_FALSE(is_flagged_dishonest("chat-reply-file@gw"));
  testing::internal::GetCapturedStdout();
}

TEST(ChatReply, PaidAnswerShape) {
  const Json usage = {{"inputTokens", 5}, {"billing", {{"priceCorvl", 7}}}};
  const Json images = Json::array({{{"mimeType", "image/png"}, {"data", "AAAA"}}});
  // The keys kind, id and extra must not reach the page. The balance of 500 and the held 2000 are
  // to come out as 2500.
  Json full = {{"kind", "chat"}, {"id", "ab"}, {"text", "hi"}, {"usage", usage}, {"balance", 500},
               {"images", images}, {"extra", true}};
  EXPECT_EQ(to_json(shape_chat_reply(full, PriceWarning{60, 4}, 2000)),
            Json({{"text", "hi"}, {"usage", usage}, {"balance", 2500}, {"held", 2000}, {"images", images},
                  {"priceWarning", {{"kind", "overcharge"}, {"charged", 60}, {"fairEstimate", 4}, {"factor", 4.0}}}}));

  struct Case {
    const char* what;
    Json reply;
    std::uint64_t held, balance;
  };
  // A balance that is not an unsigned number counts as 0, leaving the held credit alone. In the
  // saturating case, adding 11 to UINT64_MAX - 10 would wrap round to 0; adding 10 lands exactly
  // on the maximum.
  const Case cases[] = {
      {"no balance: held only", Json{{"text", "hi"}}, 3000, 3000},
      {"balance as a text", Json{{"balance", "500"}}, 3000, 3000},
      {"negative balance", Json{{"balance", -500}}, 3000, 3000},
      {"sum beyond 64 bits saturates", Json{{"balance", UINT64_MAX - 10}}, 11, UINT64_MAX},
      {"largest sum that fits", Json{{"balance", UINT64_MAX - 10}}, 10, UINT64_MAX},
  };
  for (const auto& c : cases) {
    ChatReply r = shape_chat_reply(c.reply, std::nullopt, c.held);
    EXPECT_EQ(r.balance, c.balance) << c.what;
    EXPECT_EQ(r.held, c.held) << c.what;
  }
  // Even an empty reply yields the full set of keys, with null for what is absent, so the page can
  // read each one without testing for it.
  EXPECT_EQ(to_json(shape_chat_reply(Json::object(), std::nullopt, 0)).dump(),
            R"({"text":null,"usage":null,"balance":0,"held":0,"images":null,"priceWarning":null})");
}

TEST(ChatReply, FreeAnswerShape) {
  // The free answer has no balance, even when the reply carries one.
  EXPECT_EQ(free_chat_answer(Json{{"kind", "chat"}, {"text", "hello"}, {"balance", 9}}).dump(),
            R"({"text":"hello","usage":null,"images":null})");
  const Json images = Json::array({{{"mimeType", "image/jpeg"}, {"data", "AA=="}}});
  EXPECT_EQ(free_chat_answer(Json{{"images", images}, {"usage", {{"outputTokens", 1}}}, {"text", nullptr}}),
            Json({{"text", nullptr}, {"usage", {{"outputTokens", 1}}}, {"images", images}}));
}

class ChatReplyWallet : public testing_support::WalletFixture {
 protected:
  // The base class is built before this member, so the temporary directory exists when the data
  // home is pointed at it. The overload of shape_chat_reply without a held amount then finds the
  // wallet that the test stores.
  testing_support::ScopedDataHome home{tmp.path()};
};

TEST_F(ChatReplyWallet, HeldCreditIsReadFromTheWallet) {
  Wallet w;
  w.coconut_purses = {testing_support::purse_text(10, 4), testing_support::purse_text(2, 0)};
  ASSERT_TRUE(store_wallet(dir, w).ok());
  ChatReply r = shape_chat_reply(Json{{"balance", 250}}, std::nullopt);
  // The expected sum works out as (10 - 4) + (2 - 0) = 8, times 1000 units; the balance adds the
  // reply's 250 to it.
  EXPECT_EQ(r.held, 8000u);
  EXPECT_EQ(r.balance, 8250u);
}

}  // namespace
}  // namespace corvl
