/*
 * Sends one request over the transport's shared mixnet client and waits for the reply that carries
 * its id. The request and probe entries all end in one coroutine, which checks and encodes first,
 * connects unless it is bound to a given client, and then holds the client slot from the send to
 * the end of the wait, so requests on one transport take turns. A failed send or an ended stream
 * empties the slot, so that a later request connects anew.
 */
#include "nym/server_request.hpp"

#include <optional>

#include "account/random_token.hpp"

#include "common/first_of.hpp"
#include "common/strict_json.hpp"
#include "runtime/version_cell.hpp"
#include "nym/mixnet_connect.hpp"
#include "nym/reply_wait.hpp"
#include "nym/route_probe.hpp"
#include "nym/standin/recipient.hpp"

namespace corvl {

Result<std::string> encode_request(const Json& request) {
  // The version goes into a copy, replacing any "app" the caller set there.
  Json copy = request;
  if (copy.is_object()) copy["app"] = app_version();
  // Writing can throw, as on a string that is not valid UTF-8; the caller gets an error result
  // instead.
  try {
    return copy.dump();
  } catch (const std::exception& e) {
    return err(json_writer_text(e));
  }
}

std::string send_failed_text(const std::string& client_message) {
  return "mixnet send failed: " + client_message + " — reconnecting on the next attempt";
}

// Call this only while holding the slot's lock, as it destroys the client in place.
void drop_client(Transport& t, std::unique_ptr<MixnetClient>& slot) {
  slot.reset();
  mark_disconnected(t);
}

namespace {

using ClientSlot = AsyncLocked<std::unique_ptr<MixnetClient>>::Guard;

// The client slot; nothing when the turn is cancelled first.
Task<std::optional<ClientSlot>> lock_slot(Transport& t, CancelLatch* turn) {
  if (!turn) co_return co_await t.mixnet_client.lock();
  // The slot can stay taken for another request's whole reply wait, so the turn races the lock.
  // Index 1 means the turn won.
  auto got = co_await first_of(t.mixnet_client.lock(), turn->wait());
  if (got.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(got));
}

// Shared by the waiting request and the detached connect, so it lives until both are done with it.
// `result` is written before `ended` is raised and may be read only after that.
struct ConnectEnd {
  CancelLatch ended;
  Result<void> result;
};

// Taking both shared pointers by value keeps the transport alive when the waiting request has
// already given up.
Task<void> connect_for(std::shared_ptr<Transport> t, std::shared_ptr<ConnectEnd> end) {
  end->result = co_await ensure_connected(*t);
  end->ended.raise();
}

// A live client, or the connect's failure. A raised turn stops waiting at once (kRequestNotSent);
// the connect goes on by itself, holding the client slot, so the next request finds the route up.
Task<Result<void>> connected_unless_raised(Transport& t, CancelLatch* turn) {
  // A detached connect must own the transport. Where no shared owner exists, the connect runs
  // inline, and a raised turn is noticed only after it ends.
  auto owner = t.weak_from_this().lock();
  if (!turn || !owner) co_return co_await ensure_connected(t);
  auto end = std::make_shared<ConnectEnd>();
  asio::co_spawn(co_await asio::this_coro::executor, connect_for(std::move(owner), end), asio::detached);
  if ((co_await first_of(end->ended.wait(), turn->wait())).index() == 1) co_return err(kRequestNotSent);
  co_return end->result;
}

// One request; with `on_client`, only on the live client of that own address, never a new one.
Task<Result<Json>> request_on(Transport& t, std::string server_address, Json request, std::uint64_t timeout_ms,
                              std::uint32_t surbs, bool check_error, bool drop_client_on_timeout, OnSent on_sent,
                              std::optional<std::string> on_client, CancelLatch* turn = nullptr,
                              CancelSignal* action = nullptr) {
  const auto stopped = [turn] { return turn && turn->raised(); };
  if (auto r = parse_recipient(server_address); !r) co_return err("bad server address: " + r.error_text());
  std::string id;
  if (request.is_object())
    if (auto it = request.find("id"); it != request.end() && it->is_string()) id = it->get<std::string>();
  auto bytes = encode_request(request);
  if (!bytes) co_return bytes.error();
  if (stopped()) co_return err(kRequestNotSent);
  if (!on_client)
    if (auto c = co_await connected_unless_raised(t, turn); !c) co_return c.error();

  auto held = co_await lock_slot(t, turn);
  // The turn may be raised just as the lock is won, so it is checked once more; from the send on,
  // kRequestNotSent would no longer be true.
  if (!held || stopped()) co_return err(kRequestNotSent);
  auto& slot = *held;
  // Looked at again under the lock, because another request may have dropped the client since the
  // connect finished.
  if (!*slot || (on_client && (*slot)->own_address() != *on_client)) co_return err(kNotConnected);
  if (auto sent = co_await (*slot)->send(server_address, std::move(*bytes), surbs); !sent) {
    drop_client(t, *slot);
    co_return err(send_failed_text(sent.error_text()));
  }
  if (on_sent) on_sent();
  // The clock starts once the send has returned, so connecting and waiting for the slot do not use
  // up `timeout_ms`.
  const auto deadline = deadline_after(timeout_ms);
  for (;;) {
    // Checked on every round, so that a steady flow of messages for other ids cannot stretch the
    // wait.
    if (std::chrono::steady_clock::now() >= deadline) break;
    auto got = co_await wait_incoming(**slot, t.cancel, deadline, turn, action);
    // A cancel says nothing against the route, so the client stays in its slot, unlike after an
    // ended stream.
    if (got.end == WaitEnd::Cancelled) co_return err(kRequestCancelled);
    if (got.end == WaitEnd::TimedOut) break;
    if (got.end == WaitEnd::StreamEnded) {
      drop_client(t, *slot);
      co_return err(kStreamEnded);
    }
    for (auto& m : got.batch) {
      // Passes over messages without a readable id and those with another one, such as a late
      // reply to a request that timed out.
      auto identified = identified_reply(m);
      if (!identified || identified->id != id) continue;
      if (!identified->unreadable.empty()) co_return err(kUnreadableReply + identified->unreadable);
      auto& reply = identified->body;
      // The first match is the reply; the rest of its batch is dropped.
      auto kind = reply.find("kind");
      // With `check_error` off, an error reply goes back to the caller as an ordinary body.
      if (check_error && kind != reply.end() && kind->is_string() && kind->get<std::string>() == "error") {
        auto e = reply.find("error");
        co_return err(e != reply.end() && e->is_string() ? e->get<std::string>() : "server error");
      }
      co_return std::move(reply);
    }
  }
  if (drop_client_on_timeout) drop_client(t, *slot);
  co_return err(kNoReplyInTime);
}

}  // namespace

Task<Result<Json>> transport_request(Transport& t, std::string server_address, Json request, std::uint64_t timeout_ms,
                                     std::uint32_t surbs, bool check_error, bool drop_client_on_timeout,
                                     OnSent on_sent, CancelLatch* turn, CancelSignal* action) {
  co_return co_await request_on(t, std::move(server_address), std::move(request), timeout_ms, surbs, check_error,
                                drop_client_on_timeout, std::move(on_sent), std::nullopt, turn, action);
}

Json new_server_request(std::string_view kind, std::size_t id_bytes) {
  Json r = Json::object();
  r["v"] = 1;
  r["kind"] = std::string(kind);
  // Replies are matched by this id alone, so it has to differ between requests.
  r["id"] = random_token(id_bytes);
  return r;
}

Json new_ping_request() { return new_server_request("ping", 8); }

Task<Result<Json>> request_boxed(Transport& t, std::string server_address, Json request, std::uint64_t timeout_ms,
                                 std::uint32_t surbs) {
  co_return co_await transport_request(t, std::move(server_address), std::move(request), timeout_ms, surbs, true, true);
}

Task<Result<Json>> transport_probe(Transport& t, std::string server_address, Json request, std::uint64_t timeout_ms,
                                   std::uint32_t surbs) {
  // The last argument keeps the client after a timeout, where request_boxed drops it: one missed
  // probe does not tear down the route.
  co_return co_await transport_request(t, std::move(server_address), std::move(request), timeout_ms, surbs, true, false);
}

Task<Result<Json>> transport_probe_on(Transport& t, std::string client, std::string server_address, Json request,
                                      std::uint64_t timeout_ms, std::uint32_t surbs) {
  // No turn or action is passed, so neither can end this wait; the transport's own cancel still
  // does.
  co_return co_await request_on(t, std::move(server_address), std::move(request), timeout_ms, surbs, true, false, {},
                                std::move(client));
}

}  // namespace corvl
