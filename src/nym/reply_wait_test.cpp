/*
 * Checks the two halves of answering a request: the wait that races a receive against a cancel and
 * a deadline, and the reader that finds which request a message answers. The wait tests use a fake
 * client whose receive finishes late, so they can follow its batch to the caller or back into the
 * client. The reader tests are tables of messages, and the last one also counts the warnings
 * written to the log.
 */
#include "nym/reply_wait.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/strict_json.hpp"
#include "nym/test_app.hpp"
#include "runtime/log.hpp"
#include "wallet/wallet_test_support.hpp"

namespace corvl {
namespace {

using Batch = std::vector<std::string>;

// A receive that has already emptied its inbox when it learns it lost: it finishes a
// little later and hands out its batch anyway.
class LateClient : public MixnetClient {
 public:
  std::string own_address() const override { return "a.b@g"; }
  Task<Result<void>> send(std::string, std::string, std::size_t) override { co_return ok(); }
  // The hook fires once the rival branches are waiting, and the 50 ms that follow let one of them
  // win first. The timer's error goes into `ec` because the winner cancels this branch: an
  // exception here would lose the batch, while this way it is still returned.
  Task<Result<Batch>> receive() override {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);  // the other branches are waiting now
    if (during_receive) during_receive();
    asio::steady_timer late(ex, std::chrono::milliseconds(50));
    boost::system::error_code ec;
    co_await late.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return taken;
  }
  void put_back(Batch b) override { put_backs.push_back(std::move(b)); }
  Task<void> disconnect() override { co_return; }

  Batch taken = {"a", "b"};
  std::function<void()> during_receive;
  std::vector<Batch> put_backs;
};

TEST(WaitIncoming, NothingTheReceiveTookIsLostToTheWinner) {
  struct Case {
    const char* name;
    bool deadline_passed;
    bool cancel_during_receive;
    WaitEnd end;
    Batch handed_over;
    std::vector<Batch> put_back;
  };
  // In the third row the timer is due at once and the cancel comes during the receive. The wait
  // looks at the cancel before the batch, so it ends as Cancelled and the batch goes back to the
  // client instead of to the caller.
  const Case cases[] = {
      {"deadline wins", true, false, WaitEnd::Batch, {"a", "b"}, {}},
      {"cancel wins", false, true, WaitEnd::Cancelled, {}, {{"a", "b"}}},
      {"cancel seen though the deadline won", true, true, WaitEnd::Cancelled, {}, {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    auto& t = *app.transport;
    LateClient client;
    if (c.cancel_during_receive) client.during_receive = [&] { t.cancel.notify_all(); };
    // The 30 seconds only keep the deadline out of the race; the cancel ends that wait long
    // before.
    auto until = std::chrono::steady_clock::now() + (c.deadline_passed ? std::chrono::seconds(0) : std::chrono::seconds(30));
    auto got = app.run(wait_incoming(client, t.cancel, until));
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.batch, c.handed_over);
    EXPECT_EQ(client.put_backs, c.put_back);
  }
}

TEST(WaitIncoming, ATurnCancelledBeforeTheWaitBeganEndsItAtOnce) {
  TestApp app;
  auto& t = *app.transport;
  LateClient client;
  CancelLatch turn;
  turn.raise();
  // Nobody wakes the transport's cancel: only the turn's own cancel can end this wait early.
  auto got = app.run(wait_incoming(client, t.cancel, std::chrono::steady_clock::now() + std::chrono::hours(1), &turn));
  EXPECT_EQ(got.end, WaitEnd::Cancelled);
  // Even a wait that is over at once lets its receive finish, so the batch is put back here too.
  EXPECT_EQ(client.put_backs, (std::vector<Batch>{{"a", "b"}}));
}

// deep(2) is "[[]]".
std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Separates replies that still end their request from those that are ignored. An empty
// `unreadable` beside an id means the message was read whole and has a body. The row with
// kJsonMaxDepth - 1 arrays sits exactly on the limit, since the object around them is one more
// level.
TEST(IdentifiedReply, NamesTheRequestOfAReplyUnreadablePastItsId) {
  struct Case {
    std::string message;
    std::optional<std::string> id;
    std::string unreadable;  // a prefix
  } cases[] = {
      {R"({"kind":"pong","id":"x"})", "x", ""},
      {R"({"id":"x","usage":)" + deep(20000) + "}", "x", kJsonTooDeep},
      {R"({"id":"x","usage":)" + deep(kJsonMaxDepth - 1) + "}", "x", ""},
      {R"({"id":"x","fed":{"Withdraw":{"blinded":1,"blinded":2}}})", "x", "duplicate field `blinded`"},
      {R"({"fed":[{"a":1,"a":1}],"id":"x"})", "x", "duplicate field `a`"},
      {R"({"id":"x","kind":"a","kind":"b","u":{"a":1,"a":1}})", std::nullopt, ""},  // a top-level key twice
      {R"({"id":"x","id":"x","u":{"a":1,"a":1}})", std::nullopt, ""},
      {R"({"id":"x","kind":)", std::nullopt, ""},  // cut short: ignored like any message that does not read
      {R"({"id":"x","id":"y","u":)" + deep(20000) + "}", std::nullopt, ""},
      {R"({"usage":)" + deep(20000) + R"(,"id":"x"})", std::nullopt, ""},
      {"this is not JSON {", std::nullopt, ""},
      {R"({"id":5})", std::nullopt, ""},
      {R"({"id":{"id":"x"},"u":)" + deep(20000) + "}", std::nullopt, ""},
      {R"([{"id":"x"}])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    auto r = identified_reply(c.message);
    ASSERT_EQ(r.has_value(), c.id.has_value());
    if (!r) continue;
    EXPECT_EQ(r->id, *c.id);
    EXPECT_TRUE(r->unreadable.starts_with(c.unreadable)) << r->unreadable;
    // Every text starts with an empty prefix, so the check above proves nothing for the readable
    // rows; this one does.
    EXPECT_EQ(r->unreadable.empty(), c.unreadable.empty()) << r->unreadable;
    EXPECT_EQ(r->body.is_object(), c.unreadable.empty());
  }
}

// A warning and an answer are separate matters: a key repeated inside a member gives both, while a
// well-formed message without a text id gives neither.
TEST(IdentifiedReply, OnlyAStrictlyReadObjectWithATextIdAnswersARequest) {
  testing_support::TempDir tmp;
  ASSERT_TRUE(init_log(tmp.path(), LogLevel::Warn).ok());
  struct Case {
    const char* message;
    std::optional<std::string> id;
    bool warned;
  };
  Case cases[] = {
      {R"({"v":1,"id":"abc","balance":5})", "abc", false},
      {R"({"id":"other","id":"abc"})", std::nullopt, true},  // a key twice never picks the request
      {R"({"id":"abc","balance":1,"balance":2})", std::nullopt, true},
      {R"({"id":"abc","usage":{"n":1,"n":2}})", "abc", true},  // inside a member: answers with the reason
      {R"({"id":"abc","list":[{"n":1},{"n":2}]})", "abc", false},
      {"this is not JSON {", std::nullopt, true},
      {R"({"id":"abc"} trailing)", std::nullopt, true},
      {R"({"id":7})", std::nullopt, false},
      {R"({"kind":"pong"})", std::nullopt, false},
      {R"(["id","abc"])", std::nullopt, false},
  };
  std::size_t warnings = 0;
  for (auto& c : cases) {
    auto r = identified_reply(c.message);
    EXPECT_EQ(r ? std::optional<std::string>(r->id) : std::nullopt, c.id) << c.message;
    if (r) EXPECT_EQ(r->unreadable.empty(), !c.warned) << c.message;
    warnings += c.warned;
  }
  const std::string log = testing_support::read_bytes(tmp.path() / "corvelline.log");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = log.find("[mixnet] ignored an incoming message that does not read as JSON: ", at)) !=
                           std::string::npos;
       ++at)
    ++lines;
  // One line for each row marked as warned, so a message is never reported twice, and valid JSON
  // without a usable id stays silent.
  EXPECT_EQ(lines, warnings);
  EXPECT_NE(log.find("duplicate field `id`"), std::string::npos);
}

}  // namespace
}  // namespace corvl
