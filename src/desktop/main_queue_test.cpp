/*
 * Drives the default main context by hand from the test thread, which therefore plays the part of
 * the loop thread. One test posts from four threads, the other closes the queue with work pending.
 */
#include "desktop/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvl {
namespace {

// Iterations do not block and are capped, so lost work fails the test instead of hanging it.
void pump_until(const std::function<bool()>& done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainQueue, RunsWorkFromManyThreadsInPostingOrderOnTheLoopThread) {
  auto queue = MainQueue::create();
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(4);
  std::atomic<int> total{0};
  bool all_on_loop = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        queue->post([&, t, i] {
          all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
          // Each thread's own order is recorded; nothing is expected about the order between
          // threads.
          seen[t].push_back(i);
          ++total;
        });
    });
  pump_until([&] { return total == 2000; });
  for (auto& p : posters) p.join();
  // The first pump may give up while threads are still posting; after the joins all 2000 items are
  // in.
  pump_until([&] { return total == 2000; });
  EXPECT_TRUE(all_on_loop);
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(seen[t].size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(MainQueue, ClosedQueueDropsWork) {
  auto queue = MainQueue::create();
  int ran = 0;
  queue->post([&] { ++ran; });
  // One item is already queued and one comes later, so both discarding and dropping are tested.
  queue->close();
  queue->post([&] { ++ran; });
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace corvl
