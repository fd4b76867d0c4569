// load_wallet and store_wallet take wallet_key("wallet-encryption-key", "wallet") once and keep it
// for the process: a failed lookup keeps nothing, and installing another credential store drops
// the kept key.
#pragma once

namespace corvl {

// Tests only: forgets the kept key, as a new process would start.
void forget_wallet_key_for_tests();

}  // namespace corvl
