// The background route check: a connected client and a ping answered by the relay
// server, with a switch to another address of the same server when the stored one is silent.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "runtime/app_handle.hpp"
#include "nym/transport.hpp"

namespace corvl {

// Starts a check unless a client is live or a check runs already.
void spawn_route_check(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t);
// Asks the server again over the live route: no cancel, no reset, nothing when a check runs
// already. False when nothing was started.
bool spawn_route_recheck(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t);
// Supersedes a running check and runs one as soon as the flag is free (at most ~10 s of tries).
void spawn_server_check(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t);

// The check body; clears `check_running` at its end.
Task<void> run_route_check(std::shared_ptr<AppHandle> app, std::shared_ptr<Transport> t);

// An address of at most 12 characters whole, else its first 4, "…" and its last 5.
std::string short_address(std::string_view address);

// A "mixnet-phase" event sent directly to the page.
void emit_mixnet_phase(AppHandle& app, std::string_view step, std::string_view detail);

}  // namespace corvl
