// The sandbox's own bookkeeping: closes, reply blocks that die with their client, bounded
// reply capacity, batched delivery, a receive that loses a race keeping its messages, and
// a batch put back coming out first.
#include "sandbox.hpp"

#include <gtest/gtest.h>

#include <set>

#include "nym/chunked_transfer.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/reply_wait.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

using std::chrono::milliseconds;

// The id is 31 zeros followed by `n`, so a one-digit `n` gives 32 characters and 10 would give 33.
// Requests sent in one test take different `n`, which keeps their ids apart.
Json chunk(const std::string& ref, int seq, int n) {
  Json r = Json::object();
  r["v"] = 1;
  r["kind"] = "image.chunk";
  r["id"] = std::string(31, '0') + std::to_string(n);
  r["ref"] = ref;
  r["seq"] = seq;
  return r;
}

TEST(Sandbox, CountsOrderlyAndAbruptCloses) {
  SandboxedApp s;
  auto& t = s.transport();
  ASSERT_TRUE(s.run(ensure_connected(t)));
  s.run(reset_client(t));  // orderly disconnect
  // The sandbox counts closes on its own io thread, so the test waits for the counter instead of
  // reading it straight after the reset.
  ASSERT_TRUE(s.sb.wait_until([](auto& c) { return c.orderly_closes == 1; }));
  ASSERT_TRUE(s.run(ensure_connected(t)));
  // The closure is a temporary, but it lives until the whole statement ends. `run` hands back the
  // result within that statement, so the captured references outlast the coroutine.
  s.run([&]() -> Task<void> {
    auto slot = co_await t.mixnet_client.lock();
    drop_client(t, *slot);  // dropped at once
  }());
  ASSERT_TRUE(s.sb.wait_until([](auto& c) { return c.abrupt_closes == 1 && c.live_clients == 0; }));
  auto c = s.sb.counters();
  EXPECT_EQ(c.orderly_closes, 1u);
  // Two client records show that the second `ensure_connected` opened a new link. They stand in
  // order of connection: the reset one first, the dropped one second.
  ASSERT_EQ(c.clients.size(), 2u);
  EXPECT_TRUE(c.clients[0].orderly_close);
  EXPECT_TRUE(c.clients[1].abrupt_close);
}

TEST(Sandbox, ReplyBlocksDieWithTheirClientAndCarryBoundedBytes) {
  SandboxedApp s;
  auto& t = s.transport();
  // The picture is a single chunk three blocks long, so every request for it uses seq 0.
  s.sb.add_picture("big", {std::string(3 * sandbox::kReplyBlockBytes, 'x')});
  // Two reply blocks cannot carry a reply of three blocks' bytes.
  auto r = s.run(transport_probe(t, s.relay(), chunk("big", 0, 1), 300, 2));
  EXPECT_EQ(r.error_text(), kNoReplyInTime);
  EXPECT_TRUE(s.sb.wait_until([](auto& c) { return c.replies_lost == 1; }));
  // The same chunk fits once four blocks are sent along. The new id 2 keeps this request apart
  // from the one that timed out.
  ASSERT_TRUE(s.run(transport_probe(t, s.relay(), chunk("big", 0, 2), 3000, 4)));

  // A late reply whose client is gone is lost.
  s.sb.set_relay(0, {sandbox::RelayMode::Late, {}, milliseconds(200)});
  // The wait ends after 50 ms, while the relay answers 200 ms late, so the reply finds its client
  // already gone. The loss counter adds up over the test, hence 2 below.
  r = s.run(request_boxed(t, s.relay(), ping_request("0123456789abcdef"), 50, 8));
  EXPECT_EQ(r.error_text(), kNoReplyInTime);  // and the client is dropped
  EXPECT_TRUE(s.sb.wait_until([](auto& c) { return c.replies_lost == 2; }));
}

TEST(Sandbox, BatchWindowDeliversOneBatch) {
  SandboxedApp s;
  auto& t = s.transport();
  s.sb.add_picture("p", {"a", "b", "c"});
  // The window equals the number of chunks requested, so the three replies fill it exactly once
  // and leave as one delivery.
  s.sb.set_faults([](auto& f) { f.batch_window = 3; });
  std::vector<Json> chunks = {chunk("p", 0, 1), chunk("p", 1, 2), chunk("p", 2, 3)};
  auto r = s.run(transfer_chunks(t, s.relay(), chunks, 5000, 8, {}));
  ASSERT_TRUE(r) << r.error_text();
  auto c = s.sb.counters();
  ASSERT_EQ(c.deliveries.size(), 1u);
  EXPECT_EQ(c.deliveries[0].batch.size(), 3u);
}

TEST(StandinClient, AReceiveThatLosesARaceKeepsItsMessages) {
  SandboxedApp s(0.0);
  auto& t = s.transport();
  ASSERT_TRUE(s.run(ensure_connected(t)));
  constexpr int kPings = 40;
  int got = s.run([&]() -> Task<int> {
    auto slot = co_await t.mixnet_client.lock();
    for (int i = 0; i < kPings; ++i) {
      char id[17];
      // Sixteen hex digits and the terminating zero fill the 17 bytes exactly. The loop index
      // makes each id unique, which the set below relies on.
      std::snprintf(id, sizeof id, "%016x", i);
      auto sent = co_await (*slot)->send(s.relay(), *encode_request(ping_request(id)), 8);
      if (!sent) co_return -1;
    }
    // Waits of 0 to 1 ms race the arrivals over and over.
    std::set<std::string> seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; seen.size() < kPings && std::chrono::steady_clock::now() < end; ++i) {
      // Even rounds use a deadline that is already due and odd rounds wait 1000 microseconds, so
      // timeouts keep landing close to arrivals. A message lost in such a round would leave `seen`
      // short of 40 until the 5 seconds run out.
      auto w = co_await wait_incoming(**slot, t.cancel, std::chrono::steady_clock::now() + std::chrono::microseconds(i % 2 ? 1000 : 0));
      for (auto& m : w.batch) seen.insert(Json::parse(m)["id"].get<std::string>());
    }
    co_return static_cast<int>(seen.size());
  }());
  EXPECT_EQ(got, kPings);
  // The set would hide repeated messages, so the delivery count is checked too: one delivery for
  // each of the 40 pings.
  EXPECT_EQ(s.sb.counters().deliveries.size(), static_cast<std::size_t>(kPings));
}

TEST(StandinClient, APutBackBatchComesOutAheadOfNewerMessages) {
  SandboxedApp s(0.0);
  auto& t = s.transport();
  ASSERT_TRUE(s.run(ensure_connected(t)));
  auto ids = s.run([&]() -> Task<std::vector<std::string>> {
    auto slot = co_await t.mixnet_client.lock();
    auto& client = **slot;
    auto ping = [&](const char* id) { return client.send(s.relay(), *encode_request(ping_request(id)), 8); };
    std::vector<std::string> out;
    if (!co_await ping("0000000000000001")) co_return out;
    auto first = co_await client.receive();
    // The second ping goes out only after the first reply was received, which puts the two replies
    // in separate batches.
    if (!co_await ping("0000000000000002")) co_return out;
    auto second = co_await client.receive();
    if (!first || !second) co_return out;
    // Each batch put back goes to the front, so the later one must be returned first: the queue
    // becomes 2, then 1, 2. The reply to ping 3 then joins behind them.
    client.put_back(std::move(*second));
    client.put_back(std::move(*first));
    if (!co_await ping("0000000000000003")) co_return out;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // One wait may bring only part of the three messages, so the loop gathers them in order of
    // arrival. If time runs out, the shorter list fails the comparison below.
    while (out.size() < 3 && std::chrono::steady_clock::now() < end) {
      auto got = co_await wait_incoming(client, t.cancel, std::chrono::steady_clock::now() + std::chrono::seconds(1));
      for (auto& m : got.batch) out.push_back(Json::parse(m)["id"].get<std::string>());
    }
    co_return out;
  }());
  EXPECT_EQ(ids, (std::vector<std::string>{"0000000000000001", "0000000000000002", "0000000000000003"}));
}

}  // namespace
}  // namespace corvl
