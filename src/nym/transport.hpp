// The one shared connection state of the program.
#pragma once
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/async_mutex.hpp"
#include "common/json.hpp"
#include "nym/answered_turns.hpp"
#include "nym/gateway_info.hpp"
#include "nym/mixnet_client.hpp"
#include "nym/timing_profile.hpp"
#include "nym/turn_cancels.hpp"

namespace corvl {

struct MixPerf {
  std::uint64_t cover_ms = 200;
  std::uint64_t mix_ms = 15;
  std::uint64_t send_ms = 20;
  bool continuous = true;
  bool operator==(const MixPerf&) const = default;
};

using PhaseCallback = std::function<void(std::string_view step, std::string_view detail)>;

// Lock order: exclusive, then mixnet_client, then (one at a time) entry_gateway or
// directory_cache, then the blocking leaves (connected_gateway, perf, phase_callback). Shared, so a
// connect a cancelled turn stopped waiting for can go on by itself.
struct Transport : std::enable_shared_from_this<Transport> {
  AsyncLocked<std::optional<std::string>> entry_gateway;
  Locked<std::optional<std::string>> connected_gateway;
  CancelSignal cancel;            // every request's wait: a client reset, a change of server
  CancelSignal page_cancel;       // cancel_chat without a turn: the uploads' waits, a chat's without one
  TurnCancels turn_cancels;       // chat turns named by cancel_chat
  AnsweredTurns answered_turns;   // paid answers not yet taken by the page that asked
  AsyncLocked<std::optional<Json>> models_cache;
  AsyncLocked<std::unique_ptr<MixnetClient>> mixnet_client;
  AsyncLocked<std::optional<GatewayDirectory>> directory_cache;
  AsyncMutex exclusive;
  Locked<MixPerf> perf;
  AsyncLocked<std::optional<std::pair<std::string, Json>>> replay_slot;
  AsyncLocked<std::optional<std::pair<std::string, std::any>>> resume_slot;
  std::atomic<bool> connected{false};
  std::atomic<bool> check_running{false};
  TimingProfile timing;  // the transport's limits; tests scale them down

  void set_phase_callback(PhaseCallback cb);
  void emit_phase(std::string_view step, std::string_view detail);

 private:
  std::mutex phase_mu_;
  PhaseCallback phase_callback_;
};

void mark_disconnected(Transport& t);
// Wakes the cancel waiters, disconnects and drops the live client, marks disconnected.
Task<void> reset_client(Transport& t);
Task<AsyncMutex::Guard> lock_exclusive_use(Transport& t);

Task<void> keep_pending(Transport& t, std::string key, Json request);
Task<std::optional<Json>> peek_pending(Transport& t, std::string_view key);
Task<void> clear_pending(Transport& t, std::string_view key);
Task<void> stash_download(Transport& t, std::string key, std::any kept);
Task<std::optional<std::pair<std::string, std::any>>> take_pending(Transport& t, std::string_view key);

}  // namespace corvl
