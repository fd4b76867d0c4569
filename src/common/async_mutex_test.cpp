/*
 * Checks arrival order, cancellation and the wake rules of the three primitives on a TestApp
 * runtime. Each test body is a coroutine passed to t.run. Where a wait is raced against sleep_for
 * with `||`, index 0 means the wait ended first and index 1 the timer, whose win cancels the wait.
 * Other waits are spawned with use_future and joined by blocking on the future.
 */
#include "common/async_mutex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "nym/test_app.hpp"

namespace corvl {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrderAndHeldAcrossWaits) {
  TestApp t;
  AsyncMutex m;
  std::mutex order_mu;
  std::vector<int> order;
  t.run([&]() -> Task<void> {
    auto first = co_await m.lock();
    std::vector<std::future<void>> done;
    for (int i = 0; i < 5; ++i) {
      // co_spawn gets the lambda itself, not the result of calling it, and keeps it with its
      // captures for as long as the coroutine runs.
      done.push_back(asio::co_spawn(
          t.rt.executor(),
          [&, i]() -> Task<void> {
            auto g = co_await m.lock();
            co_await sleep_for(1ms);  // held across a wait
            std::lock_guard l(order_mu);
            order.push_back(i);
          },
          asio::use_future));
      co_await sleep_for(5ms);  // make the arrival order certain
    }
    first.release();
    for (auto& f : done) f.wait();
  }());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(m.is_locked());
}

TEST(AsyncMutex, AbandonedWaitGivesUpItsPlace) {
  TestApp t;
  AsyncMutex m;
  t.run([&]() -> Task<void> {
    auto held = co_await m.lock();
    // The lock loses the race against a timer; its waiter must leave the queue.
    auto r = co_await (m.lock() || sleep_for(10ms));
    EXPECT_EQ(r.index(), 1u);
    // Had the cancelled waiter stayed queued, this release would pass the lock to it and is_locked
    // would stay true.
    held.release();
    EXPECT_FALSE(m.is_locked());
    auto again = m.try_lock();
    EXPECT_TRUE(again.has_value());
  }());
}

TEST(CancelSignal, WakesOnlyCurrentWaitersAndStoresNoPermit) {
  TestApp t;
  CancelSignal s;
  t.run([&]() -> Task<void> {
    s.notify_all();  // nobody waits: no effect on later waits
    auto r = co_await (s.wait() || sleep_for(20ms));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_EQ(s.waiting(), 0u);

    int woken = 0;
    auto waiter = [&]() -> Task<void> {
      co_await s.wait();
      ++woken;
    };
    auto a = asio::co_spawn(t.rt.executor(), waiter(), asio::use_future);
    auto b = asio::co_spawn(t.rt.executor(), waiter(), asio::use_future);
    while (s.waiting() < 2) co_await sleep_for(1ms);
    // Both waits must be queued by now: with no permit kept, one that came later would not be
    // woken and its future would block.
    s.notify_all();
    a.wait();
    b.wait();
    EXPECT_EQ(woken, 2);
  }());
}

TEST(CancelLatch, WakesTheWaitsInProgressAndEndsEveryLaterWaitAtOnce) {
  TestApp t;
  CancelLatch latch;
  t.run([&]() -> Task<void> {
    auto r = co_await (latch.wait() || sleep_for(20ms));
    EXPECT_EQ(r.index(), 1u);  // not raised: the wait goes on
    auto waiting = asio::co_spawn(t.rt.executor(), latch.wait(), asio::use_future);
    // Gives the spawned wait time to queue, so that raise has a wait in progress to wake.
    co_await sleep_for(5ms);
    latch.raise();
    waiting.wait();
    EXPECT_TRUE(latch.raised());
    // A wait begun after the raise ends before any timer.
    auto later = co_await (latch.wait() || sleep_for(10s));
    EXPECT_EQ(later.index(), 0u);
  }());
}

}  // namespace
}  // namespace corvl
