/*
 * Creates Ed25519 and X25519 key pairs through OpenSSL, either random or from a given private key.
 * Both ways end in one helper that takes over the raw key and reads out its public half.
 */
#include "nym/standin/keys.hpp"

#include <openssl/evp.h>

#include <optional>

namespace corvl {

namespace {
int nid(KeyKind k) { return k == KeyKind::Ed25519 ? EVP_PKEY_ED25519 : EVP_PKEY_X25519; }

std::optional<KeyPair> wrap(EVP_PKEY* raw) {
  if (!raw) return std::nullopt;
  KeyPair kp;
  // Ownership passes before the check below, so a failed read still frees the key.
  kp.key.reset(raw, EVP_PKEY_free);
  std::size_t len = kp.public_key.size();
  if (EVP_PKEY_get_raw_public_key(raw, kp.public_key.data(), &len) != 1 || len != 32) return std::nullopt;
  return kp;
}
}  // namespace

std::optional<KeyPair> fresh_key_pair(KeyKind kind) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(nid(kind), nullptr);
  if (!ctx) return std::nullopt;
  EVP_PKEY* raw = nullptr;
  bool ok = EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &raw) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return wrap(raw);
}

KeyPair key_pair_from_seed(KeyKind kind, const Key32& seed) {
  auto kp = wrap(EVP_PKEY_new_raw_private_key(nid(kind), nullptr, seed.data(), seed.size()));
  // On failure the pair has a null key and an all-zero public key.
  return kp ? *kp : KeyPair{};
}

}  // namespace corvl
