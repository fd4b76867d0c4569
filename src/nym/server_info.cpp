/*
 * Holds one process-wide set of values and clears them one by one, after the models cache's lock
 * has been released.
 */
#include "nym/server_info.hpp"

namespace corvl {

ServerInfo& server_info() {
  static ServerInfo info;
  return info;
}

Task<void> forget_server_info(Transport& t) {
  {
    auto models = co_await t.models_cache.lock();
    models->reset();
  }
  auto& info = server_info();
  info.testnet.set(TestnetInfo{});
  info.card.set(std::nullopt);
  info.server_version.set(std::nullopt);
  info.update.set(std::nullopt);
}

}  // namespace corvl
