// Building and connecting the mixnet client, with the entry-gateway choice, the timing
// and the connection phases.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "nym/standin/client_timing.hpp"
#include "nym/transport.hpp"

namespace corvl {

inline constexpr const char* kConnectTimedOut = "mixnet connect timed out — gateway unreachable, please try again";

// entry, a country, a host that is no IP address literal.
bool is_gateway_candidate(const GatewayInfo& g);
// A uniformly random candidate, or nothing.
std::optional<std::string> pick_entry_gateway(const GatewayDirectory& dir);
// The detail of the "gateway" phase.
std::string gateway_label(const std::optional<std::string>& chosen, const std::optional<GatewayInfo>& found);
// The client settings for a MixPerf, with the floor of 1 ms.
ClientTiming mixnet_timing(const MixPerf& perf);

// Chooses the gateway, reports "keys", "client" and "gateway", builds and connects.
Task<Result<std::unique_ptr<MixnetClient>>> connect_mixnet_client(Transport& t, std::optional<std::string> gateway);
// A connected client in the slot: at once when one is live, else a connect within the limit.
Task<Result<void>> connect_with_timeout(Transport& t);
Task<Result<void>> ensure_connected(Transport& t);

}  // namespace corvl
