// Key pairs of the stand-in client, kept in memory only.
#pragma once
#include <memory>
#include <optional>

#include "nym/standin/recipient.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace corvl {

struct KeyPair {
  std::shared_ptr<EVP_PKEY> key;  // private part never leaves memory
  Key32 public_key{};
};

enum class KeyKind { Ed25519, X25519 };

// A fresh random key pair; nothing when the random source fails.
std::optional<KeyPair> fresh_key_pair(KeyKind kind);
// The key pair whose private key is `seed` (fixed identities of the sandbox).
KeyPair key_pair_from_seed(KeyKind kind, const Key32& seed);

}  // namespace corvl
