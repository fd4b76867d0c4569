// The vault key: 32 bytes in the system credential store, looked up once per process.
#pragma once
#include <string_view>

#include "common/result.hpp"
#include "wallet/wallet_key.hpp"

namespace corvl {

inline constexpr std::string_view kVaultKeyEntry = "nyzwy-ndkhpmfopu-rmi";
inline constexpr std::string_view kVaultKeyLabel = "vault";

// The cached key, or the first successful wallet_key(kVaultKeyEntry, kVaultKeyLabel), which then
// stays cached for the rest of the process. A failure caches nothing. Concurrent first uses make
// one lookup.
Result<WalletKey> vault_key();

// Tests only: empties the cache so that each test starts as a fresh process would.
void forget_vault_key_for_tests();

}  // namespace corvl
