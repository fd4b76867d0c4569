/*
 * Runs the request/reply routine against a sandboxed relay and checks both the result and what
 * became of the client. A test sets a fault or a relay behaviour in the sandbox, sends a ping
 * through the fixture, then compares the error text, the client address and the sandbox counters.
 * Faults and relay modes stay set until changed, so a test that goes on after a failure has to
 * reset them first. The last test puts a scripted client straight into the transport's slot
 * instead, to control the exact bytes of a reply.
 */
#include "nym/server_request.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "common/strict_json.hpp"
#include "runtime/version_cell.hpp"
#include "nym/chunked_transfer.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/reply_wait.hpp"
#include "nym/route_probe.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/scripted_client.hpp"
#include "nym/standin/keys.hpp"

namespace corvl {
namespace {

using std::chrono::milliseconds;

// `t` refers into `s`, so `s` has to be declared first.
struct ServerRequest : ::testing::Test {
  SandboxedApp s;
  Transport& t = s.transport();
  // `boxed` picks what a timeout does: request_boxed drops the client, transport_probe keeps it.
  // `relay` is the index of the sandbox relay, and the final 8 is the number of reply blocks sent
  // along.
  Result<Json> ping(const std::string& id, std::uint64_t timeout_ms = 3000, bool boxed = true, std::size_t relay = 0) {
    auto req = ping_request(id);
    return boxed ? s.run(request_boxed(t, s.relay(relay), req, timeout_ms, 8))
                 : s.run(transport_probe(t, s.relay(relay), req, timeout_ms, 8));
  }
  // An empty client address stands for an empty slot.
  bool client_live() { return !s.client_address().empty(); }
};

TEST(EncodeRequest, AppendsTheVersionLast) {
  Json req = Json::object();
  req["v"] = 1;
  req["kind"] = "ping";
  req["id"] = "00ff";
  auto bytes = encode_request(req);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, R"({"v":1,"kind":"ping","id":"00ff","app":")" + app_version() + "\"}");
  EXPECT_FALSE(req.contains("app"));  // the caller's value is untouched
  // An "app" key that is already there keeps its place and has just its value replaced, so here it
  // stays first.
  Json with_app = Json::object();
  with_app["app"] = "mine";
  with_app["v"] = 1;
  EXPECT_EQ(*encode_request(with_app), R"({"app":")" + app_version() + R"(","v":1})");
  // A value that is not an object has no keys to extend and is encoded as it is.
  EXPECT_EQ(*encode_request(Json::array({1})), "[1]");
  // The byte 0xff cannot occur in UTF-8, so the text has no JSON form and encoding reports an
  // error.
  Json bad = Json::object();
  bad["text"] = std::string("\xff");
  EXPECT_FALSE(encode_request(bad));
}

TEST_F(ServerRequest, PingTravelsInItsExactWireForm) {
  auto r = ping("0123456789abcdef");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["id"], "0123456789abcdef");
  auto c = s.sb.counters();
  ASSERT_EQ(c.requests.size(), 1u);
  EXPECT_EQ(c.requests[0].raw, R"({"v":1,"kind":"ping","id":"0123456789abcdef","app":")" + app_version() + "\"}");
  // The surbs argument of the ping arrives as the count of reply blocks.
  EXPECT_EQ(c.requests[0].reply_blocks, 8u);
  EXPECT_EQ(c.requests_by_kind["ping"], 1u);
}

TEST_F(ServerRequest, UnrelatedMessagesAreSkipped) {
  // One message that is not JSON, one without an id and one with another id arrive ahead of the
  // reply; the wait has to pass over all three.
  s.sb.set_faults([](auto& f) {
    f.junk_before_reply = {sandbox::Junk::NonJson, sandbox::Junk::NoId, sandbox::Junk::WrongId};
  });
  auto r = ping("0123456789abcdef");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["kind"], "pong");
  // A reply to an earlier request is skipped too: the late duplicate of this one.
  s.sb.set_faults([](auto& f) {
    f.junk_before_reply.clear();
    f.duplicate_replies = true;
  });
  // This ping succeeds on the first copy of its reply; the second copy is left for the next
  // request to meet.
  ASSERT_TRUE(ping("1111111111111111"));
  s.sb.set_faults([](auto& f) { f.duplicate_replies = false; });
  auto second = ping("2222222222222222");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["id"], "2222222222222222");
}

TEST_F(ServerRequest, ReplyIsTakenFromABatchAndTheRestIsDropped) {
  s.sb.set_faults([](auto& f) { f.trailing_after_reply = 2; });
  ASSERT_TRUE(ping("0123456789abcdef"));
  // One batch held the reply and the two trailing messages, 1 + 2 = 3.
  EXPECT_EQ(s.sb.counters().deliveries.back().batch.size(), 3u);
}

// A missing id is matched as the empty string.
TEST_F(ServerRequest, ARequestWithoutIdAcceptsAnEmptyId) {
  Json req = Json::object();
  req["v"] = 1;
  req["kind"] = "ping";
  auto r = s.run(request_boxed(t, s.relay(), req, 3000, 8));
  ASSERT_TRUE(r) << r.error_text();  // the peer answers with "id":""
  EXPECT_EQ((*r)["id"], "");
}

struct ErrorCase {
  const char* name;
  // No value means an error reply without text, which yields the fallback "server error"; an empty
  // string is a text of its own and is passed on as empty.
  std::optional<std::string> error_text;
  bool check_error;
  std::string expect;  // "" means the reply comes back
};

TEST_F(ServerRequest, ErrorRepliesByCheckFlag) {
  const ErrorCase cases[] = {
      {"with text", std::string("balance too low"), true, "balance too low"},
      {"empty text", std::string(""), true, ""},
      {"without text", std::nullopt, true, "server error"},
      {"unchecked", std::string("balance too low"), false, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.sb.set_relay(0, sandbox::RelayBehaviour{sandbox::RelayMode::Error, c.error_text});
    auto r = s.run(transport_request(t, s.relay(), ping_request("0123456789abcdef"), 3000, 8, c.check_error, true));
    // The flag decides the branch, not `expect`: "empty text" also expects "", yet it must fail.
    if (c.check_error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error_text(), c.expect);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ((*r)["kind"], "error");
    }
    EXPECT_TRUE(client_live());
  }
  // The four cases share one client, because an error reply is still a reply and leaves the
  // connection in place.
  EXPECT_EQ(s.sb.counters().clients.size(), 1u);
}

// Each case starts on a live client, fails once, and must leave the slot empty and both connection
// marks cleared before the next ping connects again.
TEST_F(ServerRequest, FailuresThatDropTheClient) {
  struct Case {
    const char* name;
    std::function<void(sandbox::Sandbox&)> fault;
    std::string expect;
  } cases[] = {
      {"send fails", [](auto& sb) { sb.set_faults([](auto& f) { f.fail_sends = true; }); },
       "mixnet send failed: gateway rejected the message — reconnecting on the next attempt"},
      {"stream ends", [](auto& sb) { sb.set_faults([](auto& f) { f.close_after_send = true; }); }, kStreamEnded},
      {"silence", [](auto& sb) { sb.set_relay(0, {sandbox::RelayMode::Silent}); }, kNoReplyInTime},
      {"wrong ids", [](auto& sb) { sb.set_faults([](auto& f) { f.wrong_ids = true; }); }, kNoReplyInTime},
      {"dropped reply", [](auto& sb) { sb.set_faults([](auto& f) { f.drop_replies = 1; }); }, kNoReplyInTime},
      {"late reply", [](auto& sb) { sb.hold("ping"); }, kNoReplyInTime},  // answered once the wait is over
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ping("0123456789abcdef"));
    std::string before = s.client_address();
    c.fault(s.sb);
    // The short wait of 300 ms keeps the cases that end by timeout quick.
    auto r = ping("fedcba9876543210", 300);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), c.expect);
    EXPECT_FALSE(client_live());
    EXPECT_FALSE(t.connected.load());
    EXPECT_FALSE(t.connected_gateway.get());
    // Held pings are let go and all faults cleared here, or the reconnecting ping below would fail
    // as well.
    s.sb.release("ping");
    s.sb.set_faults([](auto& f) { f = sandbox::Faults{}; });
    s.sb.set_relay(0, {});
    ASSERT_TRUE(ping("0123456789abcdef"));  // connects anew
    EXPECT_NE(s.client_address(), before);
  }
  // One client from the first ping plus one reconnect after each of the six failures makes 7; the
  // opening ping of a later case reuses the client the case before it left.
  EXPECT_EQ(s.sb.counters().clients.size(), 7u);
}

TEST_F(ServerRequest, ProbeTimeoutKeepsTheClientAndTheLateReplyIsSkipped) {
  ASSERT_TRUE(ping("0123456789abcdef"));
  std::string before = s.client_address();
  s.sb.hold("ping");  // answered once the probe has given up
  // A probe to the second relay that gives up after 100 ms.
  auto r = ping("aaaaaaaaaaaaaaaa", 100, false, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kNoReplyInTime);
  EXPECT_TRUE(t.connected.load());
  EXPECT_EQ(s.client_address(), before);
  s.sb.release("ping");
  // The first ping's reply and the late one make two deliveries. Waiting for both ensures that the
  // stale reply is there before the next request starts.
  ASSERT_TRUE(s.sb.wait_until([](auto& c) { return c.deliveries.size() == 2; }));  // the late reply is in
  auto next = ping("bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(next) << next.error_text();
  EXPECT_EQ((*next)["id"], "bbbbbbbbbbbbbbbb");
}

// transport_probe_on names the client it is meant for by address and fails with kNotConnected when
// the slot holds none or a different one.
TEST_F(ServerRequest, ProbeGoesOutOnlyOnItsOwnClient) {
  ASSERT_TRUE(ping("0123456789abcdef"));
  const std::string mine = s.client_address();
  const auto sent = s.sb.counters().requests.size();
  // Dropped: nothing is connected for it.
  s.run(reset_client(t));
  auto gone = s.run(transport_probe_on(t, mine, s.relay(), ping_request("aaaaaaaaaaaaaaaa"), 3000, 8));
  EXPECT_EQ(gone.error_text(), kNotConnected);
  EXPECT_TRUE(s.client_address().empty());
  // Replaced by another connect: not sent on that one either.
  ASSERT_TRUE(s.run(ensure_connected(t)));
  ASSERT_NE(s.client_address(), mine);
  auto other = s.run(transport_probe_on(t, mine, s.relay(), ping_request("bbbbbbbbbbbbbbbb"), 3000, 8));
  EXPECT_EQ(other.error_text(), kNotConnected);
  // The request count has not moved, so neither refused probe reached the gateway.
  EXPECT_EQ(s.sb.counters().requests.size(), sent);
  EXPECT_TRUE(s.run(transport_probe_on(t, s.client_address(), s.relay(), ping_request("cccccccccccccccc"), 3000, 8)));
}

TEST_F(ServerRequest, CancelEndsOnlyAWaitInProgress) {
  ASSERT_TRUE(ping("0123456789abcdef"));
  std::string before = s.client_address();
  t.cancel.notify_all();  // nobody waits: no effect later
  ASSERT_TRUE(ping("1111111111111111"));

  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  // Spawned with a future, so that this thread stays free to cancel while the request waits.
  auto waiting = asio::co_spawn(s.app.rt.executor(), request_boxed(t, s.relay(), ping_request("2222222222222222"), 10000, 8),
                                asio::use_future);
  while (t.cancel.waiting() == 0) std::this_thread::sleep_for(milliseconds(1));
  // Sent once a waiter is registered; an earlier notification would be lost, as the first part of
  // this test shows, and the request would run its full 10 seconds.
  t.cancel.notify_all();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kRequestCancelled);
  // Counted in bytes: the dash takes three in UTF-8.
  EXPECT_EQ(std::string(kRequestCancelled).size(), 122u);
  EXPECT_EQ(s.client_address(), before);  // kept, still connected
  EXPECT_TRUE(t.connected.load());
}

TEST_F(ServerRequest, BadAddressFailsBeforeAnyConnect) {
  // The last address is a real one cut off before its '@', so the gateway part is missing.
  for (std::string bad : std::vector<std::string>{"", "not an address", s.relay().substr(0, s.relay().find('@'))}) {
    auto r = s.run(request_boxed(t, bad, ping_request("0123456789abcdef"), 1000, 8));
    ASSERT_FALSE(r);
    // rfind from position 0 can match only at the start, which makes this a prefix test; the
    // reason after it is left open.
    EXPECT_EQ(r.error_text().rfind("bad server address: ", 0), 0u);
  }
  // No connect step and no connection: the address is checked before the client is brought up.
  EXPECT_TRUE(s.steps().empty());
  EXPECT_TRUE(s.sb.counters().connections.empty());
}

TEST_F(ServerRequest, OnSentRunsOnceAfterTheSend) {
  int sent = 0;
  auto r = s.run(transport_request(t, s.relay(), ping_request("0123456789abcdef"), 3000, 8, true, true,
                                   [&] { ++sent; }));
  ASSERT_TRUE(r);
  EXPECT_EQ(sent, 1);
}

TEST_F(ServerRequest, AnyTimeOutIsAPointInTheFuture) {
  // Read as signed milliseconds, these would put the deadline in the past.
  for (std::uint64_t ms : {std::uint64_t{1} << 63, UINT64_MAX}) {
    auto r = ping("0123456789abcdef", ms);
    EXPECT_TRUE(r) << ms << ": " << r.error_text();
  }
  // A timeout too large for the clock is clamped to its latest time point instead of wrapping
  // round.
  EXPECT_EQ(deadline_after(UINT64_MAX), std::chrono::steady_clock::time_point::max());
  // Zero means about now; the second of slack covers the time between the two clock readings.
  EXPECT_GT(deadline_after(0), std::chrono::steady_clock::now() - std::chrono::seconds(1));
}

TEST(ServerReply, AReplyTheStrictReaderRefusesBelowItsTopLevelFailsItsRequestAtOnceWithTheReason) {
  struct Case {
    // Closes the reply object too. The id stands before the refused part in the text.
    std::string tail;  // what follows the reply's id
    std::string reason;
  } cases[] = {
      {R"(,"usage":)" + std::string(20000, '[') + std::string(20000, ']') + "}", kJsonTooDeep},
      {R"(,"fed":{"Withdraw":{"blinded":{"h":"a","h":"b"}}}})", "duplicate field `h`"},
  };
  for (const auto& c : cases) {
    TestApp app;
    auto& t = *app.transport;
    // Three fresh keys in the form identity.encryption@gateway, so the address passes the parser.
    auto address = key_text(fresh_key_pair(KeyKind::Ed25519)->public_key) + "." +
                   key_text(fresh_key_pair(KeyKind::X25519)->public_key) + "@" +
                   key_text(fresh_key_pair(KeyKind::Ed25519)->public_key);
    // The closure is a temporary that lives to the end of this full expression, so its captures
    // hold while run drives the coroutine.
    app.run([&]() -> Task<void> {
      auto slot = co_await t.mixnet_client.lock();
      *slot = std::make_unique<ScriptedClient>(
          [&](const std::string& id) { return R"({"v":1,"kind":"pong","id":")" + id + "\"" + c.tail; });
    }());
    // The error is the fixed prefix followed by the reader's own reason.
    const std::string expected = std::string(kUnreadableReply) + c.reason;
    // A time-out far beyond the test's own: the answer must not wait for it.
    auto single = app.run(request_boxed(t, address, ping_request("00000000000000aa"), 300000, 8));
    EXPECT_EQ(single.error_text(), expected);
    // The chunked path must report the same failure as the single request.
    auto chunks = app.run(transfer_chunks(t, address, {ping_request("00000000000000bb")}, 300000, 8, {}));
    // An unexpected success turns into a readable text here, as there is no error text to compare.
    EXPECT_EQ(chunks.ok() ? std::string("a reply") : chunks.error_text(), expected);
  }
}

}  // namespace
}  // namespace corvl
