#include "nym/reply_wait.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "nym/test_app.hpp"

namespace corvl {
namespace {

using Batch = std::vector<std::string>;

// A receive that has already emptied its inbox when it learns it lost: it finishes a
// little later and hands out its batch anyway.
class LateClient : public MixnetClient {
 public:
  std::string own_address() const override { return "a.b@g"; }
  Task<Result<void>> send(std::string, std::string, std::size_t) override { co_return ok(); }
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
    auto until = std::chrono::steady_clock::now() + (c.deadline_passed ? std::chrono::seconds(0) : std::chrono::seconds(30));
    auto got = app.run(wait_incoming(client, t.cancel, until));
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.batch, c.handed_over);
    EXPECT_EQ(client.put_backs, c.put_back);
  }
}

}  // namespace
}  // namespace corvl
