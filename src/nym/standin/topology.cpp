/*
 * Downloads the node directory and reduces it to the gateways a client can enter through.
 * fetch_topology() handles transport and HTTP failures, then hands the body to parse_topology(). A
 * document of the wrong shape is an error, while a single unusable node is just left out.
 */
#include "nym/standin/topology.hpp"

#include "common/strict_json.hpp"
#include "nym/https_get.hpp"
#include "nym/json_lookup.hpp"

namespace corvl {

Result<std::vector<TopologyGateway>> parse_topology(const std::string& body) {
  auto parsed = parse_json(body);
  if (!parsed) return err("topology is not readable");
  Json& j = *parsed;
  if (!j.is_object() || !j.contains("nodes") || !j["nodes"].is_array()) return err("topology is not readable");
  std::vector<TopologyGateway> out;
  // Skipping bad entries keeps one of them from hiding the rest. If none qualifies, the result is
  // an empty list, not an error.
  for (auto& n : j["nodes"]) {
    if (!n.is_object()) continue;
    const std::string* id = json_text_at(n, "/identity_key");
    const std::string* ip = json_text_at(n, "/ip_addresses/0");
    const Json* port = json_at(n, "/entry/ws_port");
    // The range is checked on the 64-bit value before narrowing; 65536 cast to 16 bits would
    // become 0.
    if (!id || !ip || !port || !port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) continue;
    auto key = parse_identity_key(*id);
    if (!key) continue;
    out.push_back({*key, *ip, static_cast<std::uint16_t>(port->get<std::uint64_t>())});
  }
  return out;
}

Task<Result<std::vector<TopologyGateway>>> fetch_topology(const NetworkSettings& net) {
  auto reply = co_await https_get(net.directory_api + kTopologyPath, std::chrono::seconds(30), net.ca_file);
  if (!reply) co_return err("network topology unavailable: " + reply.error_text());
  if (reply->status < 200 || reply->status > 299)
    co_return err("network topology unavailable: HTTP " + std::to_string(reply->status));
  co_return parse_topology(reply->body);
}

}  // namespace corvl
