#include "vault/vault_key.hpp"

#include <mutex>
#include <optional>

namespace corvl {

namespace {

struct KeyCache {
  std::mutex mu;
  std::optional<WalletKey> key;
};

KeyCache& cache() {
  static KeyCache c;
  return c;
}

}  // namespace

Result<WalletKey> vault_key() {
  auto& c = cache();
  // Held across the lookup: a second first use waits for the first and takes its key.
  std::lock_guard l(c.mu);
  if (!c.key) {
    auto k = wallet_key(kVaultKeyEntry, kVaultKeyLabel);
    if (!k) return k.error();
    c.key.emplace(*k);
  }
  return *c.key;
}

void forget_vault_key_for_tests() {
  auto& c = cache();
  std::lock_guard l(c.mu);
  c.key.reset();
}

}  // namespace corvl
