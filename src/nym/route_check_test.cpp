/*
 * Runs the route check and the connection commands against a sandboxed network and a wallet in a
 * private folder. Tests prepare the wallet and the relays' behaviour, start a check directly or
 * through a command, and then compare the events sent to the page, the stored wallet and the
 * sandbox's counters. Checks started by commands run in the background, so a test has to wait for
 * `check_running` to clear before it reads their results.
 */
#include "nym/route_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/commands.hpp"
#include "nym/connection_commands.hpp"
#include "nym/gateway_directory.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"
#include "wallet/credential_store.hpp"
#include "wallet/wallet.hpp"

namespace corvl {
namespace {

using namespace std::chrono_literals;
using Steps = std::vector<std::string>;

// The sandbox, a private data folder and a memory keyring.
struct RouteFixture : ::testing::Test {
  // The process id and the test's name keep parallel runs apart, and the folder is emptied first
  // in case an earlier run left files behind.
  RouteFixture() {
    dir = std::filesystem::temp_directory_path() /
          ("corvl-route-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // Tests read and write the wallet here directly, while the check finds it through
    // app_data_dir; both must mean the same folder.
    data = dir / "com.corvelline.app";
  }
  ~RouteFixture() override { std::filesystem::remove_all(dir); }

  // A failed assertion in here only leaves this helper; the test itself goes on, marked as failed.
  void store(const std::function<void(Wallet&)>& change) {
    ASSERT_TRUE(update_wallet(data, [&](Wallet& w) -> Result<void> {
      change(w);
      return ok();
    }));
  }
  // Finds the command's row by its function and passes the arguments through read_args, so they
  // are checked against the row's declaration. The function must have a row in the table, since
  // `c` is used without a test.
  Result<Json> call(AsyncBody body, Json args = Json::object()) {
    const Command* c = nullptr;
    for (auto& row : command_table())
      if (row.async == body) c = &row;
    auto a = read_args(c->name, c->args, args);
    if (!a) return a.error();
    return s.run(body(s.app.context(), *a));
  }
  // "mixnet-phase" events sent by the check itself, as step/detail(/srv) texts.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& [name, p] : s.app.app->events_named("mixnet-phase")) {
      std::string line = p["step"].get<std::string>() + "|" + p["detail"].get<std::string>();
      if (p.contains("srv")) line += p["srv"].get<bool>() ? "|srv" : "|nosrv";
      out.push_back(line);
    }
    return out;
  }
  // Watches only the flag. A check queued by spawn_server_check claims it once its coroutine runs,
  // so a call made too early returns true before the check has begun; some tests pause first for
  // that reason.
  bool wait_check_done(std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!s.transport().check_running.load()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Sets the flag by hand, as the spawn functions would, and runs the check to its end before
  // returning, so no waiting is needed.
  void run_check() {
    s.transport().check_running = true;
    s.run(run_route_check(s.app.app, s.app.transport));
  }

  std::filesystem::path dir, data;
  // Declared before `s`, so it is built before the app and destroyed after it.
  ScopedCredentialStore keys{std::make_shared<MemoryCredentialStore>()};
  SandboxedApp s;
};

TEST(RouteCheckText, ShortAddressCutsByCharacters) {
  EXPECT_EQ(short_address("123456789012"), "123456789012");
  EXPECT_EQ(short_address("1234567890123"), "1234\u202690123");
  // Thirteen letters of two bytes each: the first four end at byte 8 and the last five begin at
  // byte 16. Counting five bytes from the end would land at byte 21, in the middle of a letter.
  EXPECT_EQ(short_address("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"),
            "\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9\u00e9\u00e9\u00e9");
}

TEST_F(RouteFixture, ConnectedRouteStartsNoCheckAndTwoPollsStartOne) {
  auto first = call(&cmd_mixnet_route);
  auto second = call(&cmd_mixnet_route);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE((*first)["live"].get<bool>());
  EXPECT_TRUE((*first)["checking"].get<bool>());
  EXPECT_TRUE(wait_check_done());
  EXPECT_EQ(s.sb.counters().clients.size(), 1u);  // one check, one connect
  // No "reuse" comes first, because nothing was connected when the check began.
  EXPECT_EQ(events(), (Steps{"server|", "online|"}));
  auto live = call(&cmd_mixnet_route);
  ASSERT_TRUE(live);
  EXPECT_TRUE((*live)["live"].get<bool>());
  EXPECT_FALSE((*live)["checking"].get<bool>());
  EXPECT_FALSE(s.transport().check_running.load());
  EXPECT_EQ((*live)["entry"]["id"], *s.transport().connected_gateway.get());
  EXPECT_NE((*live)["entry"]["country"], "");
  EXPECT_EQ(s.sb.counters().requests_by_kind["ping"], 1u);
}

// With every connection refused there is no client to describe, so the reply has to fall back on
// the stored choice. That gateway is not in the directory, which leaves its country and host
// empty.
TEST_F(RouteFixture, RouteReplyWithoutClientShowsChoiceAndServerGateway) {
  store([](Wallet& w) { w.entry_gateway = "not-a-known-gateway"; });
  s.run(restore_entry_gateway(s.app.app, s.app.transport));
  s.sb.set_faults([](sandbox::Faults& f) { f.refuse_all = true; });
  auto r = call(&cmd_mixnet_route);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["entry"].dump(), R"({"id":"not-a-known-gateway","country":"","host":""})");
  EXPECT_EQ((*r)["chosen"], "not-a-known-gateway");
  EXPECT_FALSE((*r)["live"].get<bool>());
  auto exit_edge = (*r)["exit"];
  ASSERT_TRUE(exit_edge.is_object());
  // The exit is the server's own gateway, the part of its address after the '@', and can be named
  // without a connection.
  EXPECT_EQ(s.relay().substr(s.relay().find('@') + 1), exit_edge["id"]);
  // Lets a check started by the poll finish, within the 10 s limit, before the stored server is
  // changed under it.
  wait_check_done();

  store([](Wallet& w) { w.server = "not a nym address"; });
  auto bad = call(&cmd_mixnet_route);
  ASSERT_TRUE(bad);
  EXPECT_TRUE((*bad)["exit"].is_null());
}

// The check pings a, which is silent, leaves it out of the alternates, gets an error from b and an
// answer from c. Only c is stored, and b's failure gets no event of its own.
TEST_F(RouteFixture, SilentServerSwitchesToTheAnsweringAlternate) {
  ASSERT_GE(s.sb.relay_count(), 3u);
  std::string a = s.relay(0), b = s.relay(1), c = s.relay(2);
  store([&](Wallet& w) {
    w.server = a;
    w.server_alternates = {a, b, c};
  });
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  s.sb.set_relay(1, {sandbox::RelayMode::Error});  // an error reply counts as silence
  run_check();
  EXPECT_EQ(load_wallet(data).server, c);
  auto ev = events();
  EXPECT_EQ(ev, (Steps{"server|", "server|trying another address of the same server",
                       "server|switched to a fallback address of the same server", "online|"}));
}

// The two failure texts depend on whether there was anything else to try. The list {a} holds only
// the stored address and leaves no alternate, so the text suspects a typo; with {a, b} the text
// speaks of all the addresses.
TEST_F(RouteFixture, SilenceTextsNameTheFirstAddress) {
  std::string a = s.relay(0), b = s.relay(1);
  for (std::size_t i = 0; i < s.sb.relay_count(); ++i) s.sb.set_relay(i, {sandbox::RelayMode::Silent});
  store([&](Wallet& w) {
    w.server = a;
    w.server_alternates = {a};
  });
  run_check();
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), "failed|the route is fine — the server at " + short_address(a) +
                           " did not answer through the mixnet; the address may have a typo, or that server is "
                           "down or restarting|srv");

  s.app.app->events.clear();
  store([&](Wallet& w) { w.server_alternates = {a, b}; });
  run_check();
  ev = events();
  // "reuse" shows that the first check's unanswered ping left the client connected, which is also
  // why the failure ends in "srv".
  EXPECT_EQ(ev, (Steps{"reuse|", "server|", "server|trying another address of the same server",
                       "failed|the route is fine — the server at " + short_address(a) +
                           " did not answer through the mixnet on any of its addresses; it may be down for "
                           "maintenance|srv"}));
  // With no address answering, the stored server stays as it was.
  EXPECT_EQ(load_wallet(data).server, a);
}

// The first ping goes to a silent relay, which leaves time to queue the drop behind it. The check
// then announces the alternate, finds its client gone and stops there; connecting again would show
// up as a second client in the counters.
TEST_F(RouteFixture, ARouteLostDuringTheCheckEndsItWithoutASecondConnect) {
  const std::string a = s.relay(0), b = s.relay(1);
  store([&](Wallet& w) {
    w.server = a;
    w.server_alternates = {a, b};
  });
  s.sb.set_relay(0, {sandbox::RelayMode::Silent});
  ASSERT_TRUE(s.run(ensure_connected(s.transport())));
  s.transport().check_running = true;
  auto check = asio::co_spawn(s.app.rt.executor(), run_route_check(s.app.app, s.app.transport), asio::use_future);
  while (s.transport().cancel.waiting() == 0) std::this_thread::sleep_for(1ms);
  // Queued behind the check's first ping, the client is dropped before the next one (as a
  // request's timeout or a gateway change does).
  auto drop = asio::co_spawn(s.app.rt.executor(), drop_running_client(s.transport()), asio::use_future);
  check.get();
  drop.get();
  // Losing the route is marked "nosrv" because nothing was learned about the server.
  EXPECT_EQ(events(), (Steps{"reuse|", "server|", "server|trying another address of the same server",
                             std::string("failed|") + kNotConnected + "|nosrv"}));
  EXPECT_EQ(s.sb.counters().clients.size(), 1u);
  EXPECT_FALSE(s.transport().check_running.load());
  EXPECT_EQ(load_wallet(data).server, a);
}

TEST_F(RouteFixture, FailedConnectReportsWithoutServer) {
  s.sb.set_faults([](sandbox::Faults& f) { f.refuse_all = true; });
  // Keeps the connect from retrying against a network that refuses everything for longer than the
  // test needs.
  s.transport().timing.connect_limit = 300ms;
  run_check();
  auto ev = events();
  // A single event: the check fails while connecting, before it reaches the step that announces
  // the server.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_TRUE(ev[0].starts_with("failed|")) << ev[0];
  EXPECT_TRUE(ev[0].ends_with("|nosrv")) << ev[0];
  EXPECT_FALSE(s.transport().check_running.load());
}

TEST_F(RouteFixture, SetServerTrimsStoresAndChecks) {
  const std::string a = s.relay(1);
  auto r = call(&cmd_set_server, {{"address", "  " + a + "\n"}});
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ((*r)["server"], a);
  EXPECT_EQ(load_wallet(data).server, a);
  EXPECT_TRUE(wait_check_done());
  // set_server always checks, reusing a live route.
  s.app.app->events.clear();
  // Plants a cached model list, so the look further down can tell that setting a server emptied
  // it, even though the address is the same one as before.
  s.run([](Transport& t) -> Task<void> {
    auto models = co_await t.models_cache.lock();
    *models = Json::array();
  }(s.transport()));
  r = call(&cmd_set_server, {{"address", a}});
  ASSERT_TRUE(r);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(wait_check_done());
  EXPECT_EQ(events(), (Steps{"reuse|", "server|", "online|"}));
  EXPECT_FALSE(s.run([](Transport& t) -> Task<bool> {
    auto models = co_await t.models_cache.lock();
    co_return models->has_value();
  }(s.transport())));

  // A refused address must leave the stored one untouched, which the wallet check below confirms.
  auto bad = call(&cmd_set_server, {{"address", "abc"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error_text(),
            "invalid corvl-server address: the '@gateway' part is missing — copy the full address from your "
            "corvl-server");
  EXPECT_EQ(load_wallet(data).server, a);

  s.app.app->events.clear();
  auto cleared = call(&cmd_set_server, {{"address", "   "}});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE((*cleared)["server"].is_null());
  EXPECT_FALSE(load_wallet(data).server);
  // Gives a check started by mistake time to send its first event; clearing the server must start
  // none.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(events().empty());
}

// A recipient nobody serves: the relay's encryption key and gateway under another identity.
std::string unserved_address(const std::string& relay) {
  // "I.E@G" becomes "G.E@G": it still parses as an address, but nobody answers under it.
  const auto dot = relay.find('.'), at = relay.find('@');
  return relay.substr(at + 1) + relay.substr(dot, at - dot) + relay.substr(at);
}

// Choosing b, which is in the list, keeps the list. Choosing an address outside it empties the
// list, so the failing check has no alternates and cannot switch back to the old server.
TEST_F(RouteFixture, ANewServerIsCheckedOnItsOwnAddressesOnly) {
  const std::string a = s.relay(0), b = s.relay(1), silent = unserved_address(a);
  ASSERT_TRUE(parse_server_address(silent)) << silent;
  store([&](Wallet& w) {
    w.server = a;
    w.server_alternates = {a, b};
  });
  // Another address of the stored server keeps the list.
  ASSERT_TRUE(call(&cmd_set_server, {{"address", b}}));
  EXPECT_TRUE(wait_check_done());
  EXPECT_EQ(load_wallet(data).server_alternates, (std::vector<std::string>{a, b}));

  s.app.app->events.clear();
  auto r = call(&cmd_set_server, {{"address", silent}});
  ASSERT_TRUE(r) << r.error_text();
  std::this_thread::sleep_for(20ms);
  // A longer limit than usual, since the ping has to run out of time before the check can fail.
  ASSERT_TRUE(wait_check_done(30s));
  const Wallet w = load_wallet(data);
  EXPECT_EQ(w.server, silent);
  EXPECT_TRUE(w.server_alternates.empty());
  EXPECT_EQ(events(), (Steps{"reuse|", "server|",
                             "failed|the route is fine — the server at " + short_address(silent) +
                                 " did not answer through the mixnet; the address may have a typo, or that server "
                                 "is down or restarting|srv"}));
}

TEST_F(RouteFixture, EntryGatewayChoiceIsTrimmedStoredAndUsed) {
  auto dir = s.run(fetch_gateway_directory(s.transport()));
  ASSERT_TRUE(dir);
  std::string chosen;
  // Takes an entry gateway for which the sandbox has an endpoint, because the test goes on to
  // connect through it.
  for (auto& [id, g] : *dir)
    if (g.entry && s.sb.gateway_endpoint(id) != "") {
      chosen = id;
      break;
    }
  ASSERT_FALSE(chosen.empty());
  auto r = call(&cmd_set_entry_gateway, {{"id", " " + chosen + " "}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["entry_gateway"], chosen);
  EXPECT_EQ(load_wallet(data).entry_gateway, chosen);
  ASSERT_TRUE(s.run(ensure_connected(s.transport())));
  EXPECT_EQ(s.sb.counters().clients.back().gateway, chosen);

  auto none = call(&cmd_set_entry_gateway, {{"id", "   "}});
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)["entry_gateway"].is_null());
  // Clearing the choice drops the client as well, so the next connect picks its gateway afresh.
  EXPECT_FALSE(s.transport().connected.load());
}

TEST_F(RouteFixture, SameTimingKeepsTheClientAnyChangeDropsIt) {
  Json perf = {{"coverMs", 200}, {"mixMs", 15}, {"sendMs", 20}, {"continuous", true}};
  ASSERT_TRUE(s.run(ensure_connected(s.transport())));
  // The same settings as those in force, so the client survives; below, a change to `continuous`
  // alone is enough to drop it.
  ASSERT_TRUE(call(&cmd_set_mixnet_perf, perf));
  EXPECT_TRUE(s.transport().connected.load());
  perf["continuous"] = false;
  ASSERT_TRUE(call(&cmd_set_mixnet_perf, perf));
  EXPECT_FALSE(s.transport().connected.load());
  // The client is closed in the background, so the test waits for the count instead of reading it
  // once.
  EXPECT_TRUE(s.sb.wait_until([](auto& c) { return c.orderly_closes == 1; }));
  ASSERT_TRUE(s.run(ensure_connected(s.transport())));
  EXPECT_TRUE(s.sb.counters().clients.back().timing.disable_loop_cover);
  ASSERT_TRUE(call(&cmd_set_mixnet_perf, {{"coverMs", 0}, {"mixMs", 0}, {"sendMs", 0}, {"continuous", false}}));
  // Zeros are kept as real values and not replaced by defaults.
  EXPECT_EQ(s.transport().perf.get(), (MixPerf{0, 0, 0, false}));
}

TEST_F(RouteFixture, ListEntryGatewaysSortsByCountryThenHost) {
  auto r = call(&cmd_list_entry_gateways);
  ASSERT_TRUE(r);
  ASSERT_GT(r->size(), 10u);
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_TRUE((*r)[i]["entry"].get<bool>());
    if (i == 0) continue;
    // Pairs compare by country first and by host only when the countries are equal.
    auto key = [&](std::size_t k) {
      return std::make_pair((*r)[k]["country"].get<std::string>(), (*r)[k]["host"].get<std::string>());
    };
    EXPECT_LE(key(i - 1), key(i));
  }
  // An empty country sorts before any other, so gateways without one lead the list.
  EXPECT_EQ((*r)[0]["country"], "");
}

// Walks through the reasons for a rebuild. Without a client it is "dead" whatever the pause; with
// one, a pause below 20000 ms is settled by a ping, and from 20000 ms on, or when forced, the
// route is rebuilt without asking.
TEST_F(RouteFixture, ResumeTakesTheCheckOrTheRebuildPath) {
  auto resumed = [&](std::uint64_t hidden, bool force) {
    auto r = call(&cmd_app_resumed, {{"hiddenMs", hidden}, {"force", force}});
    EXPECT_TRUE(r) << r.error_text();
    return r ? *r : Json();
  };
  auto dead = resumed(15000, false);
  EXPECT_EQ(dead.dump(), R"({"action":"reconnect","reason":"dead"})");
  EXPECT_TRUE(wait_check_done());
  ASSERT_TRUE(s.transport().connected.load());

  s.app.app->events.clear();
  auto alive = resumed(15000, false);
  EXPECT_EQ(alive["action"], "alive");
  EXPECT_TRUE(alive["ms"].is_number_unsigned());
  EXPECT_EQ(events(), (Steps{"check|", "ready|alive"}));

  EXPECT_EQ(resumed(20000, false).dump(), R"({"action":"reconnect","reason":"long-pause"})");
  EXPECT_TRUE(wait_check_done());
  EXPECT_EQ(resumed(0, true).dump(), R"({"action":"reconnect","reason":"requested"})");
  EXPECT_TRUE(wait_check_done());
  ASSERT_TRUE(s.transport().connected.load());

  s.sb.set_relay(0, {sandbox::RelayMode::Error});
  // One millisecond below the limit, so the ping is still sent; the relay's error reply counts as
  // a failure.
  auto failed = resumed(19999, false);
  EXPECT_EQ(failed.dump(), R"({"action":"reconnect","reason":"ping-failed"})");
  wait_check_done();
  // One client each for the dead, long-pause, requested and ping-failed rebuilds.
  EXPECT_GE(s.sb.counters().clients.size(), 4u);  // every rebuild made a new client
}

// A recheck must not disturb others on the same route. A request already waiting still gets its
// answer while the check's own ping times out, and the client is the same one at the end.
TEST_F(RouteFixture, TheServerRecheckKeepsTheRouteAndAWaitingRequest) {
  const std::string a = s.relay(0);
  store([&](Wallet& w) { w.server = a; });
  auto recheck = [&] { return call(&cmd_app_resumed, {{"hiddenMs", 0}, {"force", false}, {"server", true}}); };
  auto dead = recheck();
  ASSERT_TRUE(dead) << dead.error_text();
  EXPECT_EQ(dead->dump(), R"({"action":"reconnect","reason":"dead"})");
  ASSERT_TRUE(wait_check_done());
  ASSERT_TRUE(s.transport().connected.load());
  const std::string client = s.client_address();

  // A slow server: a request waits longer than a ping may. Its answer is held until the recheck
  // has begun, the check's own ping until the check gave up on it.
  s.sb.hold("ping");
  s.app.app->events.clear();
  auto waiting = asio::co_spawn(s.app.rt.executor(), request_boxed(s.transport(), a, new_ping_request(), 60000, 8),
                                asio::use_future);
  while (s.transport().cancel.waiting() == 0 || s.sb.held()["ping"] == 0) std::this_thread::sleep_for(1ms);
  auto r = recheck();
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->dump(), R"({"action":"server"})");
  s.sb.answer_held("ping");
  EXPECT_TRUE(waiting.get()) << "the waiting request is answered, not cancelled";
  ASSERT_TRUE(wait_check_done(60s));
  auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ((Steps{ev[0], ev[1]}), (Steps{"reuse|", "server|"}));
  // The failure blames the server and ends in "srv", as the route itself stayed up.
  EXPECT_TRUE(ev[2].starts_with("failed|the route is fine") && ev[2].ends_with("|srv")) << ev[2];
  s.sb.release("ping");

  s.app.app->events.clear();
  ASSERT_TRUE(recheck());
  ASSERT_TRUE(wait_check_done());
  // With the relay answering again, the same route passes, and no new connect was needed.
  EXPECT_EQ(events(), (Steps{"reuse|", "server|", "online|"}));
  EXPECT_EQ(s.client_address(), client);
  EXPECT_EQ(s.sb.counters().clients.size(), 1u);
}

// A connect that finishes while the entry gateway changes must not leave the route live without a client.
TEST_F(RouteFixture, GatewayChangeDuringConnectNeverLeavesAnEmptyLiveRoute) {
  for (int round = 0; round < 5; ++round) {
    auto connect = asio::co_spawn(s.app.rt.executor(), ensure_connected(s.transport()), asio::use_future);
    // Delays of 0, 3, 6, 9 and 12 ms let the gateway change land at different stages of the
    // connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
    ASSERT_TRUE(call(&cmd_set_entry_gateway, {{"id", nullptr}}));
    // Waits without reading the result, since the connect may rightly succeed or fail here.
    connect.wait();
    bool live = s.transport().connected.load();
    bool has_client = !s.client_address().empty();
    // A connect that takes the client's lock only after the change connects with the new choice
    // and stays live; one under way when it lands is dropped. Either way, never live without a client.
    EXPECT_EQ(live, has_client) << "round " << round;
  }
}

}  // namespace
}  // namespace corvl
