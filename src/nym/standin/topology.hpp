// The network topology the stand-in client connects through: the entry gateways
// with their client ports, read from the validator API.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "nym/network_settings.hpp"
#include "nym/standin/recipient.hpp"

namespace corvl {

struct TopologyGateway {
  Key32 identity{};
  std::string ip;
  std::uint16_t port = 0;
};

inline constexpr const char* kTopologyPath = "/api/v1/nym-nodes/skimmed";

Result<std::vector<TopologyGateway>> parse_topology(const std::string& body);
Task<Result<std::vector<TopologyGateway>>> fetch_topology(const NetworkSettings& net);

}  // namespace corvl
