// What the state command keeps from the relay server's last models reply, and the one
// place that forgets it all when the server changes.
#pragma once
#include <optional>
#include <string>

#include "common/async_mutex.hpp"
#include "common/json.hpp"
#include "nym/transport.hpp"

namespace corvl {

struct TestnetInfo {
  bool testnet = false;
  std::optional<std::string> faucet_url;
};

// Process-wide, each value behind its own short lock.
struct ServerInfo {
  Locked<TestnetInfo> testnet;
  Locked<std::optional<Json>> card;
  Locked<std::optional<std::string>> server_version;
  Locked<std::optional<Json>> update;
};

ServerInfo& server_info();

// Empties the models cache and the four server values, so the next state call asks anew.
Task<void> forget_server_info(Transport& t);

}  // namespace corvl
