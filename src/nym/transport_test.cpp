/*
 * Checks the transport's starting values, its phase callback, the client reset and the two keyed
 * slots. The first two tests use a bare Transport, while those that await coroutines take the one
 * inside a TestApp and drive it through app.run. Checks inside the coroutines use EXPECT, because
 * a failing ASSERT executes a plain return, which a coroutine may not contain.
 */
#include "nym/transport.hpp"

#include <gtest/gtest.h>

#include "nym/test_app.hpp"

namespace corvl {
namespace {

// A client whose only effect is to count disconnects in an int owned by the test, so the count can
// still be read after reset_client has destroyed the client.
class FakeClient : public MixnetClient {
 public:
  explicit FakeClient(int* disconnects) : disconnects_(disconnects) {}
  std::string own_address() const override { return "a.b@g"; }
  Task<Result<void>> send(std::string, std::string, std::size_t) override { co_return ok(); }
  Task<Result<std::vector<std::string>>> receive() override { co_return std::vector<std::string>{}; }
  void put_back(std::vector<std::string>) override {}
  Task<void> disconnect() override {
    ++*disconnects_;
    co_return;
  }

 private:
  int* disconnects_;
};

TEST(Transport, StartsDisconnectedWithDefaultTiming) {
  Transport t;
  EXPECT_FALSE(t.connected.load());
  EXPECT_FALSE(t.check_running.load());
  EXPECT_FALSE(t.connected_gateway.get());
  // Compares all four fields at once through MixPerf's defaulted equality.
  EXPECT_EQ(t.perf.get(), (MixPerf{200, 15, 20, true}));
  // Zeros are stored as given, not replaced by the defaults.
  t.perf.set(MixPerf{0, 0, 0, false});
  EXPECT_EQ(t.perf.get().cover_ms, 0u);
}

TEST(Transport, PhaseCallbackIsOptionalAndReplaceable) {
  Transport t;
  t.emit_phase("gateway", "");  // nothing installed: dropped
  std::vector<std::string> first, second;
  t.set_phase_callback([&](std::string_view s, std::string_view) { first.emplace_back(s); });
  t.emit_phase("a", "");
  t.set_phase_callback([&](std::string_view s, std::string_view) { second.emplace_back(s); });
  t.emit_phase("b", "");
  // Each callback saw only the step emitted while it was installed, so setting one replaces the
  // other and doesn't add to it.
  EXPECT_EQ(first, std::vector<std::string>{"a"});
  EXPECT_EQ(second, std::vector<std::string>{"b"});
}

TEST(Transport, ResetClientDisconnectsAndClearsState) {
  TestApp app;
  auto& t = *app.transport;
  int disconnects = 0;
  // The lambda is a temporary that lives until the end of this statement, so its captures are
  // valid only because run finishes the task before it returns.
  app.run([&]() -> Task<void> {
    co_await reset_client(t);  // empty slot: still clears
    {
      // The inner scope releases the slot's lock. If the guard were still held, the next
      // reset_client would wait for it forever.
      auto slot = co_await t.mixnet_client.lock();
      *slot = std::make_unique<FakeClient>(&disconnects);
      t.connected_gateway.set("gw");
      t.connected = true;
    }
    co_await reset_client(t);
    auto slot = co_await t.mixnet_client.lock();
    EXPECT_FALSE(*slot);
  }());
  // Two resets but one disconnect: the first found no client to disconnect.
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(t.connected.load());
  EXPECT_FALSE(t.connected_gateway.get());
}

TEST(Transport, ReplayAndResumeSlotsMatchKeysExactly) {
  TestApp app;
  auto& t = *app.transport;
  const Json one = {{"n", 1}}, two = {{"n", 2}};
  app.run([&]() -> Task<void> {
    // The temporary strings live until their co_await expression ends, which covers the
    // string_view parameters of the peek, clear and take calls.
    co_await keep_pending(t, std::string("Key"), one);
    co_await clear_pending(t, std::string("key"));   // letter case differs
    co_await clear_pending(t, std::string("Key "));  // one byte more
    auto kept = co_await peek_pending(t, std::string("Key"));
    EXPECT_TRUE(kept.has_value());
    co_await keep_pending(t, std::string("Other"), two);  // replaces whatever was there
    auto old_key = co_await peek_pending(t, std::string("Key"));
    auto other = co_await peek_pending(t, std::string("Other"));
    EXPECT_FALSE(old_key.has_value());
    // value_or and the default 0 let a lost request fail the comparison with 2 instead of reading
    // an empty optional.
    EXPECT_EQ(other.value_or(Json()).value("n", 0), 2);
    co_await clear_pending(t, std::string("Other"));
    auto cleared = co_await peek_pending(t, std::string("Other"));
    EXPECT_FALSE(cleared.has_value());

    co_await stash_download(t, std::string("img"), std::any(42));
    // The failed take must leave the entry in place, since the next line still expects 42 under
    // the exact key.
    auto wrong = co_await take_pending(t, std::string("IMG"));
    auto taken = co_await take_pending(t, std::string("img"));
    auto twice = co_await take_pending(t, std::string("img"));
    EXPECT_FALSE(wrong.has_value());
    EXPECT_TRUE(taken.has_value() && std::any_cast<int>(taken->second) == 42);
    EXPECT_FALSE(twice.has_value());
  }());
}

}  // namespace
}  // namespace corvl
