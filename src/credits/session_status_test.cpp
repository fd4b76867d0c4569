/*
 * Checks the session status exchange at two levels: the reply reader alone on literal JSON, then
 * the whole request against a sandboxed relay. The fixture's fetch runs one exchange with the
 * fixture's current keys, and sent gives back the raw requests the relay recorded, so tests change
 * keys or relay behaviour first and look at the outcome afterwards.
 */
#include "credits/session_status.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"
#include "common/json_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

TEST(SessionStatus, RepliesReadAsUnsignedOrZero) {
  struct Case {
    const char* reply;
    SessionStatus want;
  } cases[] = {
      {R"({"balance":250000,"counter":7})", {250000, 7}},
      {R"({})", {0, 0}},
      {R"({"balance":-5,"counter":"7"})", {0, 0}},
      {R"({"balance":1.5,"counter":3})", {0, 3}},
      {R"({"balance":18446744073709551616})", {0, 0}},
      {R"({"balance":18446744073709551615,"counter":null})", {UINT64_MAX, 0}},
      {R"([1,2])", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_session_status(Json::parse(c.reply)), c.want) << c.reply;
}

struct SessionStatusExchange : ::testing::Test {
  SandboxedApp s;
  SessionKeys keys = *derive_session_key(kTestPhrase, 0);
  // Reads keys at call time, so a test can swap the key or only its fingerprint between two calls.
  Result<SessionStatus> fetch() { return s.run(fetch_session_status(s.transport(), s.relay(), keys)); }
  std::vector<Json> sent(const std::string& kind) {
    std::vector<Json> out;
    for (auto& r : s.sb.counters().requests)
      if (r.kind == kind) out.push_back(Json::parse(r.raw));
    return out;
  }
};

TEST_F(SessionStatusExchange, SignedRequestGivesTheSessionsBalanceAndCounter) {
  s.sb.set_session_key(keys.public_key_pem);  // the relay checks the signature
  s.sb.set_session(keys.fingerprint, {250000, 7});
  auto first = fetch();
  ASSERT_TRUE(first) << first.error_text();
  EXPECT_EQ(*first, (SessionStatus{250000, 7}));
  ASSERT_TRUE(fetch());

  auto reqs = sent("session.status");
  ASSERT_EQ(reqs.size(), 2u);
  std::vector<std::string> keys_in_order;
  for (auto& [k, v] : reqs[0].items()) keys_in_order.push_back(k);
  // session_status_request adds "sig" last, so "app" after it shows that the field joins the
  // request later, on its way out.
  EXPECT_EQ(keys_in_order, (std::vector<std::string>{"v", "kind", "id", "sessionId", "sig", "app"}));
  EXPECT_EQ(reqs[0]["v"], 1);
  EXPECT_EQ(reqs[0]["sessionId"], keys.fingerprint);
  EXPECT_EQ(reqs[0]["id"].get<std::string>().size(), 32u);
  EXPECT_NE(reqs[0]["id"], reqs[1]["id"]);
  EXPECT_EQ(reqs[0]["sig"], reqs[1]["sig"]);  // the signed text never changes
  EXPECT_EQ(reqs[0]["sig"], sign_request_hashed(keys, 0, "status"));
  EXPECT_EQ(s.sb.counters().requests[0].reply_blocks, kSessionStatusReplyBlocks);
}

TEST_F(SessionStatusExchange, ErrorsAreTheServersOrTheTransportsText) {
  auto other = *derive_session_key(kTestPhrase, 1);
  s.sb.set_session_key(other.public_key_pem);
  keys.fingerprint = other.fingerprint;  // that session's id, signed by another key
  EXPECT_EQ(fetch().error_text(), "bad signature");

  keys = *derive_session_key(kTestPhrase, 2);
  Json no_text = Json::object();
  no_text["kind"] = "error";
  // The reply has the kind "error" but no "error" text, which gives the general message.
  no_text["balance"] = nullptr;
  s.sb.set_session_status_extras(no_text);
  EXPECT_EQ(fetch().error_text(), "server error");

  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  EXPECT_EQ(fetch().error_text(), kNoReplyInTime);
  // The timeout does more than fail the call: it also drops the client, as fetch_session_status
  // asks.
  EXPECT_FALSE(s.transport().connected.load());
}

}  // namespace
}  // namespace corvl
