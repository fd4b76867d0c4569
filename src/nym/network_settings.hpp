// Where the Nym network's public services are: settings read from the environment,
// with the main network's public hosts as defaults.
//   CORVL_DIRECTORY_API    validator API base (described nodes, topology)
//   CORVL_NODE_STATUS_API  node-status API base (entry-gateway directory)
//   CORVL_CA_FILE          certificate authorities to trust instead of the system's
#pragma once
#include <optional>
#include <string>

namespace corvl {

struct NetworkSettings {
  std::string directory_api;
  std::string node_status_api;
  std::optional<std::string> ca_file;
};

inline constexpr const char* kDefaultDirectoryApi = "https://validator.nymtech.net";
inline constexpr const char* kDefaultNodeStatusApi = "https://mainnet-node-status-api.nymtech.cc";

NetworkSettings network_settings();

}  // namespace corvl
