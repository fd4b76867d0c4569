// Turns of the chat command with ids, free and paid, each dismissed at a random moment: before the
// call, while it waits for the exclusive lock or the client slot, while a step is held at the
// sandbox, while the route is built, or after a random spin. After each turn the relay's record
// must agree with the answer. CORVL_STRESS_SECONDS runs turns for that long (else a short count),
// CORVL_STRESS_SEED picks the seed (else a fixed one); meant for the checked build too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>

#include "chat/chat_command.hpp"
#include "credits/redeem_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

enum class Moment { BeforeTheCall, WaitingForTheLock, WaitingForTheSlot, StepHeld, RouteBuilt, AfterASpin };
constexpr int kMoments = 6;

const char* moment_name(Moment m) {
  switch (m) {
    case Moment::BeforeTheCall: return "before the call";
    case Moment::WaitingForTheLock: return "waiting for the lock";
    case Moment::WaitingForTheSlot: return "waiting for the slot";
    case Moment::StepHeld: return "a step held";
    case Moment::RouteBuilt: return "the route built";
    case Moment::AfterASpin: return "after a spin";
  }
  return "?";
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && std::strtoull(v, nullptr, 10) > 0 ? std::strtoull(v, nullptr, 10) : fallback;
}

class ChatDismissStress : public RedeemFixture {
 protected:
  std::future<Result<Json>> chat_async(ChatArgs a) {
    return asio::co_spawn(s.app.rt.executor(), run_chat(s.app.app, s.transport(), std::move(a)), asio::use_future);
  }
  // Chat requests that reached the relay with this text.
  std::size_t chats_with(const std::string& text) {
    std::size_t n = 0;
    for (auto& r : s.sb.counters().requests)
      if (r.kind == "chat" && r.raw.find(text) != std::string::npos) ++n;
    return n;
  }
  std::uint64_t billed() {
    std::uint64_t sum = 0;
    for (auto& t : s.sb.chat_turns()) sum += t.charged;
    return sum;
  }
  bool kept_with(const std::string& text) {
    for (auto& k : load_wallet(dir).kept_requests)
      if (k.dump().find(text) != std::string::npos) return true;
    return false;
  }
  bool free_of_locks() {
    return !s.transport().exclusive.is_locked() && s.transport().mixnet_client.try_lock().has_value();
  }
  std::size_t chats_left() { return s.app.app->events_named("chat-sent").size(); }
  // Every chat request that left has reached the relay, and every paid one there was billed (or
  // found its replay): one dismissed on its way, or held and released, is counted with its turn.
  bool relay_settled() {
    std::size_t all = 0, paid = 0;
    for (auto& r : s.sb.counters().requests)
      if (r.kind == "chat") {
        ++all;
        if (r.raw.find("\"sessionId\"") != std::string::npos) ++paid;
      }
    return all == chats_left() && s.sb.chat_turns().size() == paid;
  }
};

TEST_F(ChatDismissStress, EveryDismissedTurnEndsAndTheRelayAgreesWithItsAnswer) {
  s.sb.set_session(session_id(), {1'000'000'000, 0});
  s.transport().timing.chat_timeout_floor = 120s;
  const auto seed = static_cast<std::uint32_t>(env_number("CORVL_STRESS_SEED", 53));
  const auto seconds = env_number("CORVL_STRESS_SECONDS", 0);
  const int short_run = 2 * kMoments;
  std::mt19937 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto bound = 60s;  // no turn outlives it
  int turns = 0, not_sent = 0, kept = 0, answered = 0;
  for (int i = 0;; ++i) {
    if (seconds ? std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds) : i >= short_run) break;
    const auto moment = static_cast<Moment>(seconds ? rng() % kMoments : i % kMoments);
    const bool free = rng() % 3 == 0;
    const std::string text = "stress turn " + std::to_string(seed) + "-" + std::to_string(i);
    SCOPED_TRACE(text + ", " + (free ? "free" : "paid") + ", dismissed " + moment_name(moment));
    ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return free_of_locks(); }, 60000ms));

    ChatArgs a;
    a.model = free ? "demo-free" : "gemini-3.5-flash";
    a.free = free;
    a.messages = Json::array({{{"role", "user"}, {"content", text}}});
    a.max_tokens = 1024;
    a.turn = "t-" + text;
    const auto billed_before = billed();
    const auto left_before = chats_left();

    std::optional<AsyncMutex::Guard> lock;
    std::optional<AsyncLocked<std::unique_ptr<MixnetClient>>::Guard> slot;
    std::string held;
    std::function<bool()> at_moment = [] { return true; };
    switch (moment) {
      case Moment::BeforeTheCall:
        ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", *a.turn}}));
        break;
      case Moment::WaitingForTheLock:
        lock = s.transport().exclusive.try_lock();
        ASSERT_TRUE(lock);
        at_moment = [&] { return s.transport().exclusive.waiting() == 1; };
        break;
      case Moment::WaitingForTheSlot:
        slot = s.transport().mixnet_client.try_lock();
        ASSERT_TRUE(slot);
        at_moment = [&] { return s.transport().mixnet_client.waiting() == 1; };
        break;
      case Moment::StepHeld:
        held = free || rng() % 2 ? "chat" : "session.status";
        break;
      case Moment::RouteBuilt:
        s.run(reset_client(s.transport()));
        held = "handshake";
        break;
      case Moment::AfterASpin: break;
    }
    if (!held.empty()) {
      s.sb.hold(held);
      at_moment = [&] { return s.sb.held()[held] == 1; };
    }
    auto pending = chat_async(a);
    if (moment == Moment::AfterASpin)
      for (auto n = rng() % 20000; n > 0; --n) std::this_thread::yield();
    else  // a turn that failed on its own before the moment came is checked all the same
      ASSERT_TRUE(s.sb.wait_until(
          [&](const auto&) { return at_moment() || pending.wait_for(0s) == std::future_status::ready; }, 60000ms));
    if (moment != Moment::BeforeTheCall) ASSERT_TRUE(call_command(s.app, "cancel_chat", {{"turn", *a.turn}}));
    const bool ended = pending.wait_for(bound) == std::future_status::ready;
    lock.reset();
    slot.reset();
    if (!held.empty()) s.sb.release(held);
    ASSERT_TRUE(ended) << "the turn outlived " << bound.count() << " s";
    auto r = pending.get();
    ++turns;
    SCOPED_TRACE("ended with: " + (r ? std::string("its answer") : r.error_text()));

    EXPECT_FALSE(s.transport().exclusive.is_locked());
    const bool left = chats_left() > left_before;
    ASSERT_TRUE(s.sb.wait_until([&](const auto&) { return relay_settled(); }, 60000ms));
    const bool reached = chats_with(text) > 0;
    EXPECT_EQ(reached, left);
    if (!r && r.error_text() == kChatNotSent) {
      ++not_sent;
      EXPECT_FALSE(reached) << "a chat request of a turn \"not sent\" reached the relay";
      EXPECT_EQ(billed(), billed_before) << "a turn \"not sent\" was billed";
    }
    if (!free && reached && !r) {
      ++kept;
      EXPECT_TRUE(kept_with(text)) << "a paid turn that left without its answer kept no request: " << r.error_text();
    }
    if (r) ++answered;
    if (moment == Moment::BeforeTheCall) EXPECT_FALSE(reached);
    if (HasFailure()) break;
  }
  RecordProperty("turns", turns);
  RecordProperty("not_sent", not_sent);
  RecordProperty("kept", kept);
  RecordProperty("answered", answered);
  std::printf("stress seed %u: %d turns in %lld s, %d not sent, %d kept, %d answered\n", seed, turns,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::steady_clock::now() - start).count()),
              not_sent, kept, answered);
  EXPECT_TRUE(s.sb.wait_until([&](const auto&) { return free_of_locks(); }, 60000ms));
}

}  // namespace
}  // namespace corvl
