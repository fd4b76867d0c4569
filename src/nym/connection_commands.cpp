/*
 * Handles the connection commands and the restoring of a saved entry gateway, with one shared
 * Transport behind them. The entry choice lives twice, in the wallet on disk and in the Transport.
 * A new choice is written to the wallet first, then to the Transport, and then the running client
 * is dropped. The route report and the resume command can also start a background route check, and
 * they return without waiting for its end.
 */
#include "nym/connection_commands.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "account/data_dir.hpp"
#include "common/unicode_text.hpp"
#include "account/random_token.hpp"
#include "runtime/commands.hpp"
#include "nym/gateway_directory.hpp"
#include "nym/route_check.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"
#include "nym/standin/recipient.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {


// Measured on the steady clock, so a change of the system time cannot distort it. Fractions are
// cut off: 1.9 ms gives 1.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto d = std::chrono::steady_clock::now() - since;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Json route_edge_json(const std::string& id, const std::optional<GatewayInfo>& info) {
  Json e = Json::object();
  e["id"] = id;
  e["country"] = info ? info->country : "";
  e["host"] = info ? info->host : "";
  return e;
}

// Null means that no gateway is known at this end. A known id whose directory entry cannot be had
// still gives an object, with empty country and host. The lookup may have to download the
// directory first.
Task<Json> route_edge(Transport& t, std::optional<std::string> id) {
  if (!id) co_return Json(nullptr);
  auto info = co_await route_gateway_info(t, *id);
  co_return route_edge_json(*id, info);
}

}  // namespace

Task<void> drop_running_client(Transport& t) {
  // Cleared before the wait as well, so readers of `connected` see the drop even while another
  // holder keeps the slot.
  mark_disconnected(t);
  auto slot = co_await t.mixnet_client.lock();
  // The move leaves the slot empty. The slot stays locked until this coroutine ends, so whoever
  // waits for it gets in only after the old client has finished disconnecting.
  auto client = std::move(*slot);
  // A connect that finished while we waited set `connected` again: clear it under the lock.
  mark_disconnected(t);
  if (client) co_await client->disconnect();
}

// Without a data directory, or with no choice or an empty one in the wallet, nothing changes and a
// running client is kept.
Task<void> restore_entry_gateway(std::shared_ptr<AppHandle>, std::shared_ptr<Transport> transport) {
  auto dir = app_data_dir();
  if (!dir) co_return;
  auto saved = load_wallet(*dir).entry_gateway;
  if (!saved || saved->empty()) co_return;
  {
    // The block releases the gateway lock before drop_running_client waits for the client slot, so
    // the two locks are not held together.
    auto choice = co_await transport->entry_gateway.lock();
    *choice = *saved;
  }
  co_await drop_running_client(*transport);
}

// Reports both ends of the route: the entry is the connected gateway, or the current choice when
// none is connected, and the exit is read from the server address. "chosen" is the wallet's saved
// value and can differ from "entry".
Task<Result<Json>> cmd_mixnet_route(CommandContext ctx, Args) {
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  Wallet wallet = load_wallet(*dir);
  const std::string address = resolve_server_address(wallet);
  auto& t = *ctx.transport;
  // Read once, so the decision to start a check and the reported "live" agree even if the
  // connection changes during the lookups below.
  const bool live = t.connected.load(std::memory_order_relaxed);
  if (!live) spawn_route_check(ctx.app, ctx.transport);
  std::optional<std::string> entry_id = t.connected_gateway.get();
  if (!entry_id) entry_id = *co_await t.entry_gateway.lock();
  // Stays empty, and is reported as null, when there is no address or it does not parse.
  std::optional<std::string> exit_id;
  if (!address.empty())
    if (auto r = parse_recipient(address)) exit_id = key_text(r->gateway);
  Json reply = Json::object();
  reply["entry"] = co_await route_edge(t, entry_id);
  reply["exit"] = co_await route_edge(t, exit_id);
  reply["chosen"] = wallet.entry_gateway ? Json(*wallet.entry_gateway) : Json(nullptr);
  reply["live"] = live;
  reply["checking"] = t.check_running.load(std::memory_order_relaxed);  // a route check will report its end
  co_return reply;
}

// Times one ping to the server. The figure covers the whole request_boxed call, including any
// waiting inside it, and a failed ping returns the error instead of a time.
Task<Result<Json>> cmd_mixnet_ping(CommandContext ctx, Args) {
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  const std::string address = resolve_server_address(load_wallet(*dir));
  auto& t = *ctx.transport;
  auto started = std::chrono::steady_clock::now();
  auto r = co_await request_boxed(t, address, new_ping_request(),
                                  static_cast<std::uint64_t>(t.timing.ping_timeout.count()), 8);
  if (!r) co_return r.error();
  Json reply = Json::object();
  reply["ms"] = elapsed_ms(started);
  co_return reply;
}

Task<Result<Json>> cmd_list_entry_gateways(CommandContext ctx, Args) {
  auto dir = co_await fetch_gateway_directory(*ctx.transport);
  if (!dir) co_return dir.error();
  std::vector<GatewayInfo> entries;
  // The directory is this call's own copy, so moving entries out of it leaves the cache intact.
  for (auto& [id, g] : *dir)
    if (g.entry) entries.push_back(std::move(g));
  // Gateways without a country come first, because an empty string sorts before any other. Equal
  // country and host keep the map's order.
  std::stable_sort(entries.begin(), entries.end(), [](const GatewayInfo& a, const GatewayInfo& b) {
    return std::tie(a.country, a.host) < std::tie(b.country, b.host);
  });
  Json list = Json::array();
  for (const auto& g : entries) list.push_back(gateway_info_json(g));
  co_return list;
}

// Chooses between keeping and rebuilding the route after a pause. With no flags, a live route
// hidden for 19999 ms is tested with a ping, while 20000 ms goes straight to a rebuild. "force"
// skips both the server check and the ping.
Task<Result<Json>> cmd_app_resumed(CommandContext ctx, Args args) {
  auto& t = *ctx.transport;
  const bool force = args.flag("force");
  const std::uint64_t hidden = args.whole("hiddenMs");
  constexpr std::uint64_t long_pause = 20000;  // a pause this long always rebuilds the route
  auto reconnect = [](const char* reason) {
    Json r = Json::object();
    r["action"] = "reconnect";
    r["reason"] = reason;
    return r;
  };
  // The retry after a silent server: the server check again on the live route. It wakes no
  // waiting request and keeps the client; a lost route is rebuilt by the route check.
  if (args.flag("server") && !force) {
    if (!t.connected.load(std::memory_order_relaxed)) {
      spawn_route_check(ctx.app, ctx.transport);
      co_return reconnect("dead");
    }
    spawn_route_recheck(ctx.app, ctx.transport);
    Json r = Json::object();
    r["action"] = "server";
    co_return r;
  }
  if (!force && hidden < long_pause && t.connected.load(std::memory_order_relaxed)) {
    emit_mixnet_phase(*ctx.app, "check", "");
    auto dir = app_data_dir();
    if (!dir) co_return dir.error();
    const std::string address = resolve_server_address(load_wallet(*dir));
    auto started = std::chrono::steady_clock::now();
    auto r = co_await request_boxed(t, address, new_ping_request(),
                                    static_cast<std::uint64_t>(t.timing.liveness_timeout.count()), 8);
    if (r) {
      auto ms = elapsed_ms(started);
      emit_mixnet_phase(*ctx.app, "ready", "alive");
      Json reply = Json::object();
      reply["action"] = "alive";
      reply["ms"] = ms;
      co_return reply;
    }
    // Awaited before the route check is started, so that the reset of the client that gave no
    // answer is over by then.
    co_await reset_client(t);
    spawn_route_check(ctx.app, ctx.transport);
    co_return reconnect("ping-failed");
  }
  co_await reset_client(t);
  spawn_route_check(ctx.app, ctx.transport);
  // The order decides which reason wins: a forced call after 30000 ms reports "requested", not
  // "long-pause". "dead" remains for a short pause with the connection already down.
  co_return reconnect(force ? "requested" : hidden >= long_pause ? "long-pause" : "dead");
}

// A missing id, or one of white space only, clears the choice and is answered with null; " abc "
// is stored as "abc".
Task<Result<Json>> cmd_set_entry_gateway(CommandContext ctx, Args args) {
  std::optional<std::string> choice;
  if (auto id = args.opt_text("id")) {
    auto trimmed = trim_unicode(*id);
    if (!trimmed.empty()) choice = std::string(trimmed);
  }
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  // The wallet goes first: if it cannot be written, the command ends here with the Transport's
  // choice and the running client untouched.
  auto stored = update_wallet(*dir, [&](Wallet& w) -> Result<void> {
    w.entry_gateway = choice;
    return ok();
  });
  if (!stored) co_return stored.error();
  {
    auto slot = co_await ctx.transport->entry_gateway.lock();
    *slot = choice;
  }
  co_await drop_running_client(*ctx.transport);
  Json reply = Json::object();
  reply["entry_gateway"] = choice ? Json(*choice) : Json(nullptr);
  co_return reply;
}

Task<Result<Json>> cmd_set_mixnet_perf(CommandContext ctx, Args args) {
  MixPerf next{args.whole("coverMs"), args.whole("mixMs"), args.whole("sendMs"), args.flag("continuous")};
  // Comparing and storing happen in one step under the lock. Equal settings return false, which
  // spares the running client a needless reconnect.
  bool changed = ctx.transport->perf.with([&](MixPerf& p) {
    if (p == next) return false;
    p = next;
    return true;
  });
  if (changed) co_await drop_running_client(*ctx.transport);
  co_return Json(nullptr);
}

}  // namespace corvl
