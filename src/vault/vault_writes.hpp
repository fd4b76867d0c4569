// The vault's writes under way: the process ends only once the last has landed. For the window
// tests, a hold that stops every write before it begins, as a slow disk or key store would.
#pragma once
#include <cstddef>

namespace corvl {

// Counts one write from its call to its end.
class VaultWriteUnderWay {
 public:
  VaultWriteUnderWay();
  ~VaultWriteUnderWay();
  VaultWriteUnderWay(const VaultWriteUnderWay&) = delete;
  VaultWriteUnderWay& operator=(const VaultWriteUnderWay&) = delete;
};

// Returns once no write is under way.
void wait_for_vault_writes();
// The write about to begin waits while writes are held (blocking).
void pass_vault_write_hold();

// Automation only: writes wait from now until released; how many wait now.
void hold_vault_writes(bool on);
std::size_t held_vault_writes();

}  // namespace corvl
