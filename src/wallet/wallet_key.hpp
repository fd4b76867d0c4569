// 32-byte keys kept (as base64) in the system credential store, created on first use.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace corvl {

// A 32-byte symmetric key; wiped when destroyed.
class WalletKey {
 public:
  WalletKey() { bytes_.fill(0); }
  explicit WalletKey(const std::array<std::uint8_t, 32>& b) : bytes_(b) {}
  WalletKey(const WalletKey&) = default;
  WalletKey& operator=(const WalletKey&) = default;
  ~WalletKey();
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  std::array<std::uint8_t, 32>& bytes() { return bytes_; }
  bool operator==(const WalletKey&) const = default;

 private:
  std::array<std::uint8_t, 32> bytes_;
};

// Reads the key stored under (com.corvelline.app, entry_name); creates and stores a random one only
// when the store says there is no such entry. Calls are serialised, so two first uses agree on one
// key; any other read failure is "keychain error: ..." and never leads to a new key. A failure to
// store the new key is "keychain error: ..." too.
Result<WalletKey> wallet_key(std::string_view entry_name, std::string_view label);

}  // namespace corvl
