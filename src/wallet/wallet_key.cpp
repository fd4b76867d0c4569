/*
 * Gets a named 32-byte key from the credential store, or makes and stores one when the store has
 * no such entry. One lock covers the read and the write. Copies of the key in text and byte form
 * are wiped once used.
 */
#include "wallet/wallet_key.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/unicode_text.hpp"
#include "common/base64.hpp"
#include "runtime/log.hpp"
#include "wallet/credential_store.hpp"
#include "wallet/wipe.hpp"

namespace corvl {

// OPENSSL_cleanse is not optimised away, as a plain fill of a dying object may be.
WalletKey::~WalletKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

namespace {
// Get-or-create runs one at a time, so two first uses cannot store two different keys.
std::mutex g_key_mu;

}  // namespace

Result<WalletKey> wallet_key(std::string_view entry_name, std::string_view label) {
  std::lock_guard l(g_key_mu);
  auto store = credential_store();
  auto stored = store->get(entry_name);
  if (!stored) return err("keychain error: " + stored.error_text());

  if (stored->has_value()) {
    std::string text = std::move(**stored);
    // Whitespace around the stored text, such as a final newline, is allowed.
    auto bytes = base64_decode(trim_unicode(text));
    wipe(text);
    if (!bytes) return bytes.error();
    if (bytes->size() != 32) {
      wipe(*bytes);
      return err(std::string(label) + " key in keychain has the wrong length");
    }
    WalletKey key;
    std::copy(bytes->begin(), bytes->end(), key.bytes().begin());
    wipe(*bytes);
    return key;
  }

  WalletKey key;
  if (RAND_priv_bytes(key.bytes().data(), static_cast<int>(key.bytes().size())) != 1) {
    std::fputs("random source failed\n", stderr);
    std::abort();
  }
  std::string text = base64_encode(std::span<const std::uint8_t>(key.bytes()));
  // Stored before it is returned: a key that could not be kept must not encrypt anything, as the
  // next process could not open it.
  auto put = store->set(entry_name, label, text);
  wipe(text);
  if (!put) return err("keychain error: " + put.error_text());
  log_info(kLogWallet, "[" + std::string(label) + "] generated a fresh " + std::string(label) +
                           " encryption key in the OS keychain");
  return key;
}

}  // namespace corvl
