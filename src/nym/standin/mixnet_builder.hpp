// The stand-in mixnet client library: build a client with fresh in-memory keys, an
// optional entry gateway and timing overrides, then connect it to the network.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "nym/mixnet_client.hpp"
#include "nym/network_settings.hpp"
#include "nym/standin/client_timing.hpp"
#include "nym/standin/keys.hpp"
#include "nym/standin/topology.hpp"

namespace corvl {

// A built client, not yet connected. Owns its keys; dropping it leaves nothing behind.
struct BuiltMixnetClient {
  KeyPair identity;
  KeyPair encryption;
  TopologyGateway gateway;
  ClientTiming timing;
};

class MixnetClientBuilder {
 public:
  // Keys and state in memory only, the network's default settings.
  static MixnetClientBuilder new_ephemeral();
  MixnetClientBuilder& request_gateway(std::string identity);
  MixnetClientBuilder& with_timing(ClientTiming t);
  MixnetClientBuilder& with_network(NetworkSettings n);
  // Fresh keys, the topology, the entry gateway (the requested one, else a random one).
  Task<Result<BuiltMixnetClient>> build() const;

 private:
  std::optional<std::string> gateway_;
  ClientTiming timing_;
  NetworkSettings network_ = network_settings();
};

// Opens the link to the gateway and registers. Cancellable: an abandoned connect
// closes its socket and keeps nothing.
Task<Result<std::unique_ptr<MixnetClient>>> connect_to_mixnet(BuiltMixnetClient built);

}  // namespace corvl
