// The waits of AsyncMutex, CancelLatch and CancelSignal raced against one another in `||` groups
// (first_of) on a runtime of 4 threads, both sides woken at the same moment from two other threads. Meant for the
// checked build, where a cancel that reaches a finished wait's freed state is reported; the rounds
// per form are CORVL_RACE_ROUNDS (a quick count by default).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/async_mutex.hpp"
#include "common/first_of.hpp"
#include "runtime/runtime.hpp"

namespace corvl {
namespace {

using namespace std::chrono_literals;

int rounds_per_form() {
  const char* v = std::getenv("CORVL_RACE_ROUNDS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 1000;
}

// Two threads that run one action each at the same moment, once per round.
class TwoHands {
 public:
  TwoHands() : left_([this] { loop(0); }), right_([this] { loop(1); }) {}
  ~TwoHands() {
    stop_ = true;
    left_.join();
    right_.join();
  }
  void fire(std::function<void()> left, std::function<void()> right) {
    side_[0] = std::move(left);
    side_[1] = std::move(right);
    done_.store(0);
    round_.fetch_add(1, std::memory_order_release);
    while (done_.load(std::memory_order_acquire) < 2) std::this_thread::yield();
  }

 private:
  void loop(int i) {
    int seen = 0;
    while (!stop_.load()) {
      const int r = round_.load(std::memory_order_acquire);
      if (r == seen) {
        std::this_thread::yield();
        continue;
      }
      seen = r;
      side_[i]();
      done_.fetch_add(1, std::memory_order_release);
    }
  }
  std::function<void()> side_[2];
  std::atomic<int> round_{0};
  std::atomic<int> done_{0};
  std::atomic<bool> stop_{false};
  std::thread left_;
  std::thread right_;
};

struct Round {
  AsyncMutex mutex;
  std::optional<AsyncMutex::Guard> held = mutex.try_lock();
  CancelLatch latch;
  CancelSignal signal;
};

enum class Form { LockOrLatch, LockOrSignal, LatchOrSignal };

std::string form_name(const testing::TestParamInfo<Form>& p) {
  switch (p.param) {
    case Form::LockOrLatch: return "LockOrLatch";
    case Form::LockOrSignal: return "LockOrSignal";
    case Form::LatchOrSignal: return "LatchOrSignal";
  }
  return "unknown";
}

Task<std::size_t> race(Form form, Round& r) {
  switch (form) {
    case Form::LockOrLatch: co_return (co_await first_of(r.mutex.lock(), r.latch.wait())).index();
    case Form::LockOrSignal: co_return (co_await first_of(r.mutex.lock(), r.signal.wait())).index();
    case Form::LatchOrSignal: co_return (co_await first_of(r.latch.wait(), r.signal.wait())).index();
  }
  co_return 9;
}

// Both sides of the form are waiting.
bool both_waiting(Form form, const Round& r) {
  const bool lock = r.mutex.waiting() == 1, latch = r.latch.waiting() == 1, signal = r.signal.waiting() == 1;
  switch (form) {
    case Form::LockOrLatch: return lock && latch;
    case Form::LockOrSignal: return lock && signal;
    case Form::LatchOrSignal: return latch && signal;
  }
  return false;
}

class WaitRace : public testing::TestWithParam<Form> {};

TEST_P(WaitRace, BothSidesWokenAtOnceEndTheGroupAndLeaveNothingHeld) {
  const Form form = GetParam();
  Runtime rt{4, 1};
  TwoHands hands;
  const int rounds = rounds_per_form();
  int won[2] = {0, 0};
  for (int i = 0; i < rounds; ++i) {
    auto r = std::make_unique<Round>();
    ASSERT_TRUE(r->held);
    auto ended = asio::co_spawn(rt.executor(), race(form, *r), asio::use_future);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!both_waiting(form, *r)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "round " << i << ": the waits never began";
      std::this_thread::yield();
    }
    auto release = [&r] { r->held.reset(); };
    auto raise = [&r] { r->latch.raise(); };
    auto notify = [&r] { r->signal.notify_all(); };
    if (form == Form::LockOrLatch) hands.fire(release, raise);
    if (form == Form::LockOrSignal) hands.fire(release, notify);
    if (form == Form::LatchOrSignal) hands.fire(raise, notify);
    if (ended.wait_for(60s) != std::future_status::ready) {
      (void)r.release();  // the group still runs on it
      FAIL() << "round " << i << " did not end";
    }
    const std::size_t winner = ended.get();
    ASSERT_LT(winner, 2u);
    ++won[winner];
    r->held.reset();  // still held when the form has no lock side
    // A lock handed to the losing side is released with it; no wait stays queued.
    ASSERT_FALSE(r->mutex.is_locked()) << "round " << i;
    ASSERT_EQ(r->mutex.waiting() + r->latch.waiting() + r->signal.waiting(), 0u) << "round " << i;
  }
  RecordProperty("first_side_won", won[0]);
  RecordProperty("second_side_won", won[1]);
}

INSTANTIATE_TEST_SUITE_P(Forms, WaitRace,
                         testing::Values(Form::LockOrLatch, Form::LockOrSignal, Form::LatchOrSignal), form_name);

}  // namespace
}  // namespace corvl
