/*
 * Checks that the server answers through the mixnet and tells the page each step. A check makes
 * sure a client is connected, pings the stored address, then the alternates in order, and stores
 * the first one that answers. The spawn functions differ in how they treat a live route or a
 * running check, but all of them must win `check_running` before run_route_check starts, and that
 * function gives it back at its end. Errors travel as texts, and their wording decides whether a
 * check was superseded, lost its route or failed.
 */
#include "nym/route_check.hpp"

#include "account/data_dir.hpp"
#include "account/random_token.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/route_probe.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

constexpr std::uint32_t kPingSurbs = 8;

// Offsets of the UTF-8 characters of `s`.
std::vector<std::size_t> char_starts(std::string_view s) {
  // Bytes of the form 10xxxxxx continue a character and are skipped, so a two-byte letter counts
  // once.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

// Goes by the start of the error text, so rewording cancel errors would turn superseded checks
// into reported failures.
bool is_cancelled(const Error& e) { return e.text.starts_with("cancelled"); }


// Swallows what the emit throws: run_route_check calls this outside its try block, and an
// exception would leave `check_running` set, blocking later checks.
void emit_failed(AppHandle& app, const std::string& text, bool srv) {
  Json p = Json::object();
  p["step"] = "failed";
  p["detail"] = text;
  p["srv"] = srv;
  try {
    app.emit("mixnet-phase", p);
  } catch (...) {
  }
}

// A ping on the check's own client (`client`: its own address).
Task<Result<void>> probe(Transport& t, const std::string& client, const std::string& address) {
  auto r = co_await transport_probe_on(t, client, address, new_ping_request(),
                                    static_cast<std::uint64_t>(t.timing.probe_timeout.count()), kPingSurbs);
  if (!r) co_return r.error();
  co_return ok();
}

// The own address of the live client, or nothing.
Task<std::optional<std::string>> live_client(Transport& t) {
  // The lock is held only while the address is copied, not during the pings that follow.
  auto slot = co_await t.mixnet_client.lock();
  if (!*slot) co_return std::nullopt;
  co_return (*slot)->own_address();
}

// A route lost during the check (a request's timeout dropped the client) ends the check: the
// next one connects anew and is reported as such.
Task<Result<void>> check_route(AppHandle& app, Transport& t) {
  // Read before connecting, so "reuse" is sent only for a route that was already up.
  if (t.connected.load(std::memory_order_relaxed)) emit_mixnet_phase(app, "reuse", "");
  if (auto c = co_await ensure_connected(t); !c) co_return c.error();
  const auto client = co_await live_client(t);
  // The client can be dropped between the connect and this look at the slot.
  if (!client) co_return err(kNotConnected);
  emit_mixnet_phase(app, "server", "");
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  Wallet wallet = load_wallet(*dir);
  const std::string address = resolve_server_address(wallet);

  auto first = co_await probe(t, *client, address);
  if (first) co_return ok();
  // Neither a cancel nor a lost route says anything about the server, so the alternates are not
  // tried.
  if (is_cancelled(first.error()) || first.error_text() == kNotConnected) co_return first.error();

  std::vector<std::string> fallbacks;
  // The list may contain the stored address itself: with server a and alternates a, b, c, only b
  // and c are left to ping.
  for (const auto& a : wallet.server_alternates)
    if (a != address) fallbacks.push_back(a);
  if (fallbacks.empty())
    co_return err("the route is fine — the server at " + short_address(address) +
                  " did not answer through the mixnet; the address may have a typo, or that server is down or "
                  "restarting");

  emit_mixnet_phase(app, "server", "trying another address of the same server");
  std::optional<std::string> answered;
  for (const auto& f : fallbacks) {
    auto r = co_await probe(t, *client, f);
    if (r) {
      answered = f;
      break;
    }
    if (is_cancelled(r.error()) || r.error_text() == kNotConnected) co_return r.error();
  }
  if (!answered)
    co_return err("the route is fine — the server at " + short_address(address) +
                  " did not answer through the mixnet on any of its addresses; it may be down for maintenance");

  // Sets one field on the wallet it is handed; the copy loaded before the pings may be out of date
  // by now and is not written back.
  auto stored = update_wallet(*dir, [&](Wallet& w) -> Result<void> {
    w.server = *answered;
    return ok();
  });
  if (!stored) co_return stored.error();
  log_warn(kLogApp, "[mixnet] server address silent — switched to another address of the same server");
  emit_mixnet_phase(app, "server", "switched to a fallback address of the same server");
  co_return ok();
}

// The cancel makes a running check's ping give up, and the loop then waits for that check to free
// the flag. With `check_flag_waits` at 2 there are three tries and two sleeps before it quits
// without a check.
Task<void> route_check_when_ready(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t) {
  t->cancel.notify_all();
  for (std::uint32_t waits = 0;; ++waits) {
    bool expected = false;
    if (t->check_running.compare_exchange_strong(expected, true)) break;
    if (waits >= t->timing.check_flag_waits) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, t->timing.check_flag_wait);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_await run_route_check(std::move(app), std::move(t));
}

}  // namespace

std::string short_address(std::string_view address) {
  auto starts = char_starts(address);
  if (starts.size() <= 12) return std::string(address);
  // More than 12 characters guarantee both indexes: with 13, characters 0 to 3 and 8 to 12 are
  // kept.
  return std::string(address.substr(0, starts[4])) + "\xE2\x80\xA6" +
         std::string(address.substr(starts[starts.size() - 5]));
}

void emit_mixnet_phase(AppHandle& app, std::string_view step, std::string_view detail) {
  Json p = Json::object();
  p["step"] = std::string(step);
  p["detail"] = std::string(detail);
  try {
    app.emit("mixnet-phase", p);
  } catch (...) {
  }
}

Task<void> run_route_check(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t) {
  Result<void> r = err("route check failed");
  try {
    r = co_await check_route(*app, *t);
  } catch (const std::exception& e) {
    r = err(e.what());
  }
  if (r) {
    emit_mixnet_phase(*app, "online", "");
  } else if (is_cancelled(r.error())) {
    log_info(kLogApp, "[mixnet] check superseded");
  } else {
    log_warn(kLogApp, "[mixnet] rebuild failed: " + r.error_text());
    // Its own route lost, the check says so even when another connect is live by now.
    emit_failed(*app, r.error_text(), r.error_text() != kNotConnected && t->connected.load(std::memory_order_relaxed));
  }
  // Cleared after the last event, so whoever finds the flag free can already see the outcome.
  t->check_running.exchange(false);
}

void spawn_route_check(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t) {
  if (t->connected.load(std::memory_order_relaxed)) return;
  bool expected = false;
  // The flag is claimed before the coroutine is queued, so of two callers at the same moment only
  // one starts a check.
  if (!t->check_running.compare_exchange_strong(expected, true)) return;
  // Fetched in a statement of its own, because `app` is moved from in the next call and the order
  // of its arguments is not fixed.
  auto ex = app->runtime().executor();
  asio::co_spawn(ex, run_route_check(std::move(app), std::move(t)), asio::detached);
}

bool spawn_route_recheck(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t) {
  bool expected = false;
  if (!t->check_running.compare_exchange_strong(expected, true)) return false;
  auto ex = app->runtime().executor();
  asio::co_spawn(ex, run_route_check(std::move(app), std::move(t)), asio::detached);
  return true;
}

// Claims nothing itself: the flag is taken inside the coroutine, so it can still be free when this
// returns.
void spawn_server_check(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t) {
  auto ex = app->runtime().executor();
  asio::co_spawn(ex, route_check_when_ready(std::move(app), std::move(t)), asio::detached);
}

}  // namespace corvl
