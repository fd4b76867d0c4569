/*
 * Checks the gateway and timing rules as plain functions, then runs whole connects against a
 * sandboxed network. The connect tests set faults or settings first, run a coroutine to its
 * result, and compare the recorded phases, the transport's state and the sandbox's counters. The
 * order of the phases matters: it shows whether the directory was needed to choose a gateway or
 * just to label it.
 */
#include "nym/mixnet_connect.hpp"

#include <gtest/gtest.h>

#include "nym/gateway_directory.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

using Steps = std::vector<std::string>;

TEST(MixnetConnectRules, CandidatesAndLabels) {
  // Apart from the id, each row after the first changes one field of row "a", so that field alone
  // decides the outcome.
  struct Cand {
    GatewayInfo g;
    bool ok;
  } cands[] = {
      {{"a", "DE", "gw.example", {}, "", true}, true},
      {{"b", "DE", "gw.example", {}, "", false}, false},
      {{"c", "", "gw.example", {}, "", true}, false},
      {{"d", "DE", "", {}, "", true}, false},
      {{"e", "DE", "192.0.2.1", {}, "", true}, false},
      {{"f", "DE", "2001:db8::1", {}, "", true}, false},
      {{"g", "DE", "[2001:db8::1]", {}, "", true}, true},  // brackets make it no address literal
  };
  for (auto& c : cands) EXPECT_EQ(is_gateway_candidate(c.g), c.ok) << c.g.id;

  std::string long_id = "BnYP5hRqvUf1URXeKiB25VcLFaf5b2MdXoXj5w9SD2uC";
  EXPECT_EQ(gateway_label(std::nullopt, std::nullopt), "gateway picked by the SDK");
  // With no record for the gateway the label is the first 12 characters of its id; a shorter id
  // comes out whole.
  EXPECT_EQ(gateway_label(long_id, std::nullopt), "BnYP5hRqvUf1");
  EXPECT_EQ(gateway_label("short", std::nullopt), "short");
  EXPECT_EQ(gateway_label(long_id, GatewayInfo{long_id, "DE", "gw.example", {}, "", true}), "DE \u00b7 gw.example");
  // A record without a host falls back to 8 characters of the id, and without a country there is
  // no separator.
  EXPECT_EQ(gateway_label(long_id, GatewayInfo{long_id, "", "", {}, "", true}), "BnYP5hRq");
  // Ten two-byte letters: a cut at 8 bytes would leave four letters, not eight.
  EXPECT_EQ(gateway_label("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", GatewayInfo{}),
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");  // cut by characters

  auto t = mixnet_timing(MixPerf{0, 0, 0, false});
  EXPECT_EQ(t, (ClientTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1), true}));
  // Ties the defaults of both structs together; changing one alone fails here.
  EXPECT_EQ(mixnet_timing(MixPerf{}), ClientTiming{});
}

TEST(MixnetConnect, AutomaticChoiceReportsEveryPhaseAndUsesACandidate) {
  SandboxedApp s;
  auto& t = s.transport();
  auto r = s.run(ensure_connected(t));
  ASSERT_TRUE(r) << r.error_text();
  // "directory" comes first because the automatic choice needs the list before a client can be
  // built.
  EXPECT_EQ(s.steps(), (Steps{"directory", "keys", "client", "gateway", "cover", "ready"}));
  EXPECT_TRUE(t.connected.load());
  auto gw = t.connected_gateway.get();
  ASSERT_TRUE(gw);
  auto dir = s.run(fetch_gateway_directory(t));
  ASSERT_TRUE(dir);
  EXPECT_TRUE(is_gateway_candidate(dir->at(*gw)));
  // Index 3 is the "gateway" phase, whose detail is the label made from country and host.
  EXPECT_EQ(s.phases[3].second, dir->at(*gw).country + " \u00b7 " + dir->at(*gw).host);
  auto c = s.sb.counters();
  ASSERT_EQ(c.clients.size(), 1u);
  EXPECT_EQ(c.clients[0].gateway, *gw);
  EXPECT_EQ(c.clients[0].address, s.client_address());

  // A live client: nothing happens, nothing is reported.
  s.clear_phases();
  // The filled slot ends connect_with_timeout before it emits a phase or builds anything.
  ASSERT_TRUE(s.run(ensure_connected(t)));
  EXPECT_TRUE(s.steps().empty());
  EXPECT_EQ(s.sb.counters().clients.size(), 1u);

  // Only candidates are ever picked.
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(is_gateway_candidate(dir->at(*pick_entry_gateway(*dir))));
}

TEST(MixnetConnect, RequestedGatewayIsTheOneUsedWithTheUsersTiming) {
  SandboxedApp s;
  auto& t = s.transport();
  std::string wanted = s.sb.nodes()[40].id;  // an address-only gateway: never picked, but may be chosen
  // The closure must outlive its coroutine, which refers to the captures through it; it lasts
  // until the end of this full expression, and run is done by then.
  s.run([&]() -> Task<void> { *co_await t.entry_gateway.lock() = wanted; }());
  // Set before the connect, since the timing is read once while the client is being built.
  t.perf.set(MixPerf{0, 0, 0, false});
  auto r = s.run(ensure_connected(t));
  ASSERT_TRUE(r) << r.error_text();
  // With a gateway given, nothing has to be picked, so the directory is fetched later, just for
  // the label.
  EXPECT_EQ(s.steps(), (Steps{"keys", "client", "directory", "gateway", "cover", "ready"}));
  EXPECT_EQ(s.phases[3].second, "SE \u00b7 127.0.0.1");
  EXPECT_EQ(t.connected_gateway.get(), wanted);
  auto c = s.sb.counters();
  ASSERT_EQ(c.clients.size(), 1u);
  EXPECT_EQ(c.clients[0].gateway, wanted);
  EXPECT_EQ(c.clients[0].timing, mixnet_timing(MixPerf{0, 0, 0, false}));
  // A round trip later, still no loop cover packet.
  ASSERT_TRUE(s.run(request_boxed(t, s.relay(), ping_request("0123456789abcdef"), 5000, 8)));
  // `continuous` is false here, which mixnet_timing turns into the true last field of the timing.
  EXPECT_EQ(s.sb.counters().clients[0].cover_packets, 0u);
}

TEST(MixnetConnect, LoopCoverRunsWhenContinuous) {
  SandboxedApp s;
  s.transport().perf.set(MixPerf{1, 15, 20, true});
  ASSERT_TRUE(s.run(ensure_connected(s.transport())));
  // Five packets show a loop that keeps running, where one could be a single send. Waiting for the
  // count avoids a fixed sleep.
  EXPECT_TRUE(s.sb.wait_until([](auto& c) { return c.clients.size() == 1 && c.clients[0].cover_packets >= 5; }));
}

TEST(MixnetConnect, UnreachableGatewayTimesOutAndTheNextConnectHasNewKeys) {
  SandboxedApp s;
  auto& t = s.transport();
  std::string gw = s.sb.nodes()[5].id;
  s.run([&]() -> Task<void> { *co_await t.entry_gateway.lock() = gw; }());
  ASSERT_TRUE(s.run(fetch_gateway_directory(t)));  // the label needs no download below
  s.sb.set_faults([&](sandbox::Faults& f) { f.stalled_gateways.insert(gw); });
  // Serves twice: as the upper bound for the time taken, and to restore the limit later.
  const auto generous = t.timing.connect_limit;
  t.timing.connect_limit = std::chrono::milliseconds(300);
  // Forgets the phases of the download above, so the list checked below belongs to the connect
  // alone.
  s.clear_phases();
  // Replies get a deadline no loaded machine reaches: only the connect limit may end a request.
  constexpr std::uint64_t kReplyWait = 120000;
  auto start = std::chrono::steady_clock::now();
  // No explicit connect: the request sets one off, and the connect's error becomes its own.
  auto r = s.run(request_boxed(t, s.relay(), ping_request("0123456789abcdef"), kReplyWait, 8));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), kConnectTimedOut);
  // The text has 64 characters, but its dash takes three bytes in UTF-8, which makes 66. The check
  // would notice a changed encoding.
  EXPECT_EQ(std::string(kConnectTimedOut).size(), 66u);
  // Ending earlier than the limit would mean that something other than the timer failed the
  // connect.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, generous);  // the stalled handshake did not hold it longer
  EXPECT_EQ(s.steps(), (Steps{"keys", "client", "gateway", "failed"}));
  EXPECT_EQ(s.phases.back().second, kConnectTimedOut);
  // The failure path returns before anything is published, so both values keep their initial
  // state.
  EXPECT_FALSE(t.connected.load());
  EXPECT_FALSE(t.connected_gateway.get());
  EXPECT_TRUE(s.sb.wait_until([](auto& c) { return c.open_links == 0; }));  // the abandoned link is gone

  // The stall cleared, a connect may take what this machine needs again.
  s.sb.set_faults([&](sandbox::Faults& f) { f.stalled_gateways.clear(); });
  t.timing.connect_limit = generous;
  auto pong = s.run(request_boxed(t, s.relay(), ping_request("0123456789abcdef"), kReplyWait, 8));
  ASSERT_TRUE(pong) << pong.error_text();
  std::string first = s.client_address();
  // Dropped and connected again: new keys, a new address.
  s.run([&]() -> Task<void> {
    // The slot stays locked while its client is dropped. The next request then finds it empty and
    // has to connect again.
    auto slot = co_await t.mixnet_client.lock();
    drop_client(t, *slot);
  }());
  pong = s.run(request_boxed(t, s.relay(), ping_request("0123456789abcdef"), kReplyWait, 8));
  ASSERT_TRUE(pong) << pong.error_text();
  EXPECT_NE(s.client_address(), first);
  // The part after '@' is the gateway's identity: the client's keys change, but the requested
  // gateway stays.
  EXPECT_EQ(s.client_address().substr(s.client_address().find('@') + 1), gw);
}

TEST(MixnetConnect, BuildAndConnectFailures) {
  // One case fails in build and the other only in connect, so both error exits of
  // connect_mixnet_client are covered. Each case gets an app of its own, which keeps one fault
  // from affecting the next.
  struct Case {
    const char* name;
    std::function<void(sandbox::Faults&)> fault;
    const char* prefix;
  } cases[] = {
      {"no topology", [](auto& f) { f.topology_unavailable = true; }, "mixnet build failed: "},
      {"refused", [](auto& f) { f.refuse_all = true; }, "mixnet connect failed: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxedApp s;
    s.sb.set_faults(c.fault);
    auto r = s.run(ensure_connected(s.transport()));
    ASSERT_FALSE(r);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // detail after it open.
    EXPECT_EQ(r.error_text().rfind(c.prefix, 0), 0u) << r.error_text();
    EXPECT_EQ(s.steps().back(), "failed");
    // The last phase carries the same text that the caller receives.
    EXPECT_EQ(s.phases.back().second, r.error_text());
    EXPECT_FALSE(s.transport().connected.load());
  }
}

TEST(MixnetConnect, DirectoryFailureLeavesTheChoiceToTheClient) {
  SandboxedApp s;
  // The 502 makes the fetch fail after its phase was reported, so "directory" still leads the list
  // while no gateway is chosen.
  s.sb.set_faults([](auto& f) { f.directory["described"].status = 502; });
  ASSERT_TRUE(s.run(ensure_connected(s.transport())));
  EXPECT_EQ(s.steps(), (Steps{"directory", "keys", "client", "gateway", "cover", "ready"}));
  EXPECT_EQ(s.phases[3].second, "gateway picked by the SDK");
}

TEST(MixnetConnect, SecondCallerWaitsAndFindsTheClient) {
  SandboxedApp s;
  auto& t = s.transport();
  auto both = s.run([](Transport& t) -> Task<std::pair<Result<void>, Result<void>>> {
    using namespace asio::experimental::awaitable_operators;
    // Both connects are started together. One takes the slot lock and connects; the other waits
    // for the lock, finds the client and returns at once, which leaves one client and one run of
    // phases.
    auto [a, b] = co_await (connect_with_timeout(t) && connect_with_timeout(t));
    co_return std::make_pair(a, b);
  }(t));
  EXPECT_TRUE(both.first);
  EXPECT_TRUE(both.second);
  EXPECT_EQ(s.sb.counters().clients.size(), 1u);
  EXPECT_EQ(s.steps(), (Steps{"directory", "keys", "client", "gateway", "cover", "ready"}));
}

}  // namespace
}  // namespace corvl
