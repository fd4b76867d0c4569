// One Nym gateway as the directory describes it, and the directory map.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace corvl {

struct GatewayInfo {
  std::string id;
  std::string country;
  std::string host;
  std::vector<std::string> ips;
  std::string moniker;
  bool entry = false;
};

using GatewayDirectory = std::map<std::string, GatewayInfo>;

Json gateway_info_to_json(const GatewayInfo& g);
inline Json gateway_info_json(const GatewayInfo& g) { return gateway_info_to_json(g); }

}  // namespace corvl
