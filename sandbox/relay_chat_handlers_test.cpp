// The sandbox relay bills a signed chat turn only when its signature covers what it received and
// its counter is the next one; a repeated turn is answered again without a charge.
#include <gtest/gtest.h>

#include "chat/chat_request.hpp"
#include "credits/session_status.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"
#include "relay_state.hpp"

namespace corvl {
namespace {

// The test framework builds a new fixture for each test, so sessions, faults and recorded turns do
// not carry over. The fixed phrase gives the same fingerprint every time.
struct SandboxChat : ::testing::Test {
  SandboxedApp s;
  SessionKeys keys = *derive_session_key(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", 0);

  // An error reply from the relay comes back as a failed Result, so tests compare its error_text()
  // with the relay's wording.
  Result<Json> send(Json req) { return s.run(request_boxed(s.transport(), s.relay(), std::move(req), 5000, 8)); }
  static ChatArgs turn(std::string model = "gemini-3.5-flash") {
    ChatArgs a;
    a.model = std::move(model);
    a.messages = Json::array({{{"role", "user"}, {"content", "Hello"}}});
    return a;
  }
  // The relay accepts the turn only if counter is one above the session's stored counter.
  Json signed_turn(std::uint64_t counter, ChatArgs a = turn()) { return *signed_chat_request(a, keys, counter); }
};

// The session stands at counter 3, so 4 is the next valid turn. The altered requests are signed
// for 4 to get past the counter check and fail on the change itself.
TEST_F(SandboxChat, RefusesWhatItCannotBill) {
  s.sb.set_session(keys.fingerprint, {100000, 3});
  Json tampered = signed_turn(4);
  tampered["messages"][0]["content"] = "Hello, and another thing";
  Json foreign_key = signed_turn(4);
  // The fingerprint is compared before the signature is checked, so this case reports the session
  // id and not a bad signature.
  foreign_key["publicKey"] = derive_session_key(
                                 "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong", 0)
                                 ->public_key_pem;
  Json more_tokens = signed_turn(4);
  // The signed hash covers the model, messages and maxTokens, so a limit added later breaks it.
  more_tokens["maxTokens"] = 100000;
  struct Case {
    const char* what;
    Json request;
    std::string error;
  };
  const Case cases[] = {
      {"paid model unsigned", free_chat_request(turn()), "this model needs a signed session"},
      {"messages changed after signing", tampered, "bad signature"},
      {"a limit added after signing", more_tokens, "bad signature"},
      {"key of another session", foreign_key, "the session id is not the key's fingerprint"},
      {"counter reused", signed_turn(3), "counter out of order: expected 4"},
      {"counter skipped", signed_turn(5), "counter out of order: expected 4"},
      {"unknown model", free_chat_request(turn("no-such-model")), "model no-such-model not found"},
  };
  // All cases share one session. Each refusal must leave the counter at 3, or a later case would
  // be told to expect another number.
  for (const auto& c : cases) EXPECT_EQ(send(c.request).error_text(), c.error) << c.what;
  EXPECT_TRUE(s.sb.chat_turns().empty());
  EXPECT_EQ(s.sb.session(keys.fingerprint)->balance, 100000u);
}

TEST_F(SandboxChat, BillsOnceAndAnswersARepeatTheSame) {
  s.sb.set_session(keys.fingerprint, {100000, 0});
  Json req = signed_turn(1);
  auto first = send(req);
  ASSERT_TRUE(first) << first.error_text();
  // The charge is read from the reply, so the test holds whatever the model's rate is.
  const auto charged = (*first)["usage"]["billing"]["priceCorvl"].get<std::uint64_t>();
  EXPECT_EQ((*first)["balance"], 100000 - charged);
  // The counter and signature are the same, so the relay finds the kept answer before its counter
  // check, which would otherwise ask for 2.
  auto again = send(req);
  ASSERT_TRUE(again) << again.error_text();
  EXPECT_EQ(again->dump(), first->dump());
  EXPECT_EQ(s.sb.session(keys.fingerprint)->balance, 100000 - charged);
  EXPECT_EQ(s.sb.session(keys.fingerprint)->counter, 1u);
  ASSERT_EQ(s.sb.chat_turns().size(), 2u);
  EXPECT_TRUE(s.sb.chat_turns()[1].replayed);

  // The key is known now: the session's status requests must carry its signature.
  Json status = session_status_request(keys);
  // A genuine signature by the same key, but made over a chat turn, so it must not pass for a
  // status request.
  status["sig"] = signed_turn(2)["sig"];
  EXPECT_EQ(send(status).error_text(), "bad signature");
  EXPECT_TRUE(send(session_status_request(keys)));
}

TEST_F(SandboxChat, AShortBalanceNeitherChargesNorUsesUpTheCounter) {
  s.sb.set_session(keys.fingerprint, {10, 0});
  // Overrides the computed price, which puts the charge exactly one unit above the balance.
  s.sb.set_chat_faults([](auto& f) { f.charge = 11; });
  Json req = signed_turn(1);
  EXPECT_EQ(send(req).error_text(), "not enough CORVL: this turn costs 11, the session holds 10");
  // A refused turn is not kept as an answer, so the same signed request is judged afresh. A
  // balance equal to the charge is enough: 11 - 11 leaves 0.
  s.sb.set_session(keys.fingerprint, {11, 0});
  auto r = send(req);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["balance"], 0);
}

// A paid turn is billed at the rate the catalogue shows for its model, and for the thought tokens the
// answer used, never more than its budget.
TEST_F(SandboxChat, BillsAtTheCataloguesRateAndTheThoughtUsed) {
  struct Case {
    const char* model;
    std::uint64_t budget;
  };
  // Budget 0 turns thinking off, and 24576 is far beyond the short answer, so there the answer's
  // own token count sets the limit.
  const Case cases[] = {{"demo-paid", 0}, {"demo-paid", 3}, {"demo-paid", 24576}, {"gemini-3.5-flash", 8192}};
  std::uint64_t counter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " budget " + std::to_string(c.budget));
    // Stores the last used counter before ++counter signs the next: 0 is stored and 1 signed, then
    // 1 and 2. The balance is refilled each round.
    s.sb.set_session(keys.fingerprint, {1000000, counter});
    ChatArgs a = turn(c.model);
    a.thinking_budget = c.budget;
    auto r = send(signed_turn(++counter, a));
    ASSERT_TRUE(r) << r.error_text();
    const Json& usage = (*r)["usage"];
    Json rate;
    for (const auto& e : sandbox::demo_catalogue())
      if (e["model"] == c.model) rate = e["rate"];
    const auto in = usage["inputTokens"].get<std::uint64_t>();
    const auto out = usage["outputTokens"].get<std::uint64_t>();
    const auto thought = usage["thoughtTokens"].get<std::uint64_t>();
    // outputTokens leaves out the thought tokens, so they are added again for the price below.
    EXPECT_EQ(thought, std::min(c.budget, out));
    // Rates are per million tokens, and a fraction of a unit rounds up. With rates of 30000 in and
    // 250000 out, 6 input and 12 output tokens give 3.18 units, billed as 4.
    const double units = (static_cast<double>(in) * rate["in"].get<double>() +
                          static_cast<double>(out + thought) * rate["out"].get<double>()) / 1e6;
    EXPECT_EQ(usage["billing"]["priceCorvl"].get<std::uint64_t>(), static_cast<std::uint64_t>(std::ceil(units)));
    EXPECT_EQ(usage["billing"]["fallbackPrice"], false);
    EXPECT_EQ(s.sb.chat_turns().back().charged, usage["billing"]["priceCorvl"].get<std::uint64_t>());
  }
}

}  // namespace
}  // namespace corvl
