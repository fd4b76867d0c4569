// The Nym gateway directory: two HTTPS lists merged into one map, downloaded once per run.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "nym/gateway_info.hpp"
#include "nym/transport.hpp"

namespace corvl {

inline constexpr const char* kDescribedNodesPath = "/api/v1/nym-nodes/described";
inline constexpr const char* kEntryGatewaysPath = "/dvpn/v1/directory/gateways/entry";

// The described-nodes reply: one entry per element with a non-empty identity key.
GatewayDirectory parse_described_nodes(const Json& reply);
// Monikers and missing countries from the entry-gateway list; returns the items used.
std::size_t apply_entry_gateway_list(GatewayDirectory& dir, const Json& list);

// The cached directory, downloading it first when the cache is empty. Failures:
// "directory fetch failed: {}" and "directory parse failed: {}"; neither is cached.
Task<Result<GatewayDirectory>> fetch_gateway_directory(Transport& t);
// The directory entry for `id`, or nothing (also when the directory cannot be had).
Task<std::optional<GatewayInfo>> route_gateway_info(Transport& t, std::string id);

}  // namespace corvl
