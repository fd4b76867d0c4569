/*
 * Implements the shared connection state's phase reports, client reset and two one-entry stores.
 * Both stores are keyed by exact string: the replay slot holds a request that can be read
 * repeatedly until cleared, while the resume slot gives its value away once. Each operation on
 * them takes the slot's async lock for its whole body, so a key check and the action that follows
 * it can't be split by another task.
 */
#include "nym/transport.hpp"

namespace corvl {

void Transport::set_phase_callback(PhaseCallback cb) {
  std::lock_guard l(phase_mu_);
  phase_callback_ = std::move(cb);
}

void Transport::emit_phase(std::string_view step, std::string_view detail) {
  // The callback runs with phase_mu_ held, so a replaced callback is no longer running once
  // set_phase_callback returns. It must not call either phase method of this transport itself: the
  // mutex isn't recursive.
  std::lock_guard l(phase_mu_);
  if (phase_callback_) phase_callback_(step, detail);
}

void mark_disconnected(Transport& t) {
  // Relaxed order: the flag publishes no other data, and a reader may see it false while
  // connected_gateway still has a name.
  t.connected.store(false, std::memory_order_relaxed);
  t.connected_gateway.set(std::nullopt);
}

Task<void> reset_client(Transport& t) {
  // Comes before the lock, so that a task waiting on cancel while it holds the client can wake and
  // let go of it.
  t.cancel.notify_all();
  auto slot = co_await t.mixnet_client.lock();
  // Moving out leaves the slot null, and the guard stays held to the end: whoever locks next finds
  // no client, and the flags are cleared before a new one can be stored.
  auto client = std::move(*slot);
  if (client) co_await client->disconnect();
  client.reset();
  mark_disconnected(t);
}

Task<AsyncMutex::Guard> lock_exclusive_use(Transport& t) { co_return co_await t.exclusive.lock(); }

Task<void> keep_pending(Transport& t, std::string key, Json request) {
  auto slot = co_await t.replay_slot.lock();
  *slot = std::make_pair(std::move(key), std::move(request));
}

// The view is compared only after the lock is gained, so the caller must keep the key's text alive
// until the task ends. The request is copied out and stays in the slot.
Task<std::optional<Json>> peek_pending(Transport& t, std::string_view key) {
  auto slot = co_await t.replay_slot.lock();
  if (*slot && (*slot)->first == key) co_return (*slot)->second;
  co_return std::nullopt;
}

Task<void> clear_pending(Transport& t, std::string_view key) {
  auto slot = co_await t.replay_slot.lock();
  // Another key leaves the slot alone, so a late clear for an old request can't drop the newer one
  // that replaced it.
  if (*slot && (*slot)->first == key) slot->reset();
}

Task<void> stash_download(Transport& t, std::string key, std::any kept) {
  auto slot = co_await t.resume_slot.lock();
  *slot = std::make_pair(std::move(key), std::move(kept));
}

Task<std::optional<std::pair<std::string, std::any>>> take_pending(Transport& t, std::string_view key) {
  auto slot = co_await t.resume_slot.lock();
  if (*slot && (*slot)->first == key) {
    auto out = std::move(*slot);
    // A moved-from optional still counts as filled, so without this reset a second take with the
    // same key would succeed with an emptied value.
    slot->reset();
    co_return out;
  }
  co_return std::nullopt;
}

}  // namespace corvl
