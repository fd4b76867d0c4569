// The wallet file (wallet.json): its record, the encrypted envelope, and the only ways to read and
// write it. Every load-change-store runs under one process-wide wallet lock (update_wallet).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "wallet/wallet_key.hpp"

namespace corvl {

// An e-cash spend in flight (its meaning belongs to the credits code).
struct PendingSpend {
  Json payment;                       // stored unchanged
  std::vector<std::uint8_t> pay_info;
  std::uint32_t spend_date = 0;
  std::uint64_t coins = 0;
  std::string kind;
  std::optional<std::string> session_id;
  bool operator==(const PendingSpend&) const = default;
};

// The record of wallet.json, fields in file order.
struct Wallet {
  std::optional<std::string> mnemonic;
  std::optional<std::string> server;
  std::optional<std::string> entry_gateway;
  std::uint32_t session_index = 0;
  std::vector<std::string> coconut_purses;   // each the JSON text of one purse
  std::optional<std::string> coconut_purse;  // legacy single purse: read, never written
  std::optional<PendingSpend> pending_spend;
  std::vector<std::string> server_alternates;
  // A credential withdrawal under way (its meaning belongs to the credits code); written only when set.
  std::optional<Json> pending_withdrawal;
  // Signed chat requests kept for a replay (their meaning belongs to the chat code); written only when any.
  std::vector<Json> kept_requests;

  // Set by load_wallet when a wallet.json was left on disk without being read (read error,
  // no key for an envelope, backup rename failed). Such a wallet is not the file's content:
  // save_wallet refuses to write it over that file and returns this text instead.
  std::optional<std::string> unread;

  bool operator==(const Wallet&) const = default;
};

// The encrypted-at-rest envelope {"v":1,"alg":"aes-256-gcm","nonce","ct"}, also used by the vault.
struct EncEnvelope {
  std::uint32_t v = 1;
  std::string alg = "aes-256-gcm";
  std::string nonce;  // standard base64 of 12 bytes
  std::string ct;     // standard base64 of ciphertext followed by the 16-byte tag
};

inline constexpr std::string_view kWalletKeyEntry = "wallet-encryption-key";
inline constexpr std::string_view kWalletKeyLabel = "wallet";

// Wallet JSON (pretty, two-space indent, table order) and its strict reader.
Result<std::string> wallet_to_json(const Wallet& w);
Result<Wallet> wallet_from_json(std::string_view text);
Result<Wallet> wallet_from_value(const Json& value);

// Envelope: compact JSON text of a fresh seal; reading the envelope object strictly.
Result<std::string> seal_envelope(const WalletKey& key, std::string_view plaintext);
Result<std::string> open_envelope(const WalletKey& key, const EncEnvelope& envelope);
Result<EncEnvelope> envelope_from_value(const Json& value);
std::string envelope_to_json(const EncEnvelope& e);

// Never fails: a missing or unreadable file gives the empty Wallet (see Wallet::unread).
Wallet load_wallet(const std::filesystem::path& dir);
// Seals and atomically replaces dir/wallet.json (0600, folder 0700; created when missing).
Result<void> save_wallet(const std::filesystem::path& dir, const Wallet& wallet, const WalletKey& key);
// wallet_key("wallet-encryption-key", "wallet"), then save_wallet.
Result<void> store_wallet(const std::filesystem::path& dir, const Wallet& wallet);

// The process-wide wallet lock (recursive). Hold it only for file work, never across a wait.
std::recursive_mutex& wallet_lock();

// Load, change, store as one step under the wallet lock. `fn` returns an error to store nothing.
// A wallet whose file was left unread fails with Wallet::unread before `fn` runs.
Result<void> update_wallet(const std::filesystem::path& dir, const std::function<Result<void>(Wallet&)>& fn);

// The same, with a value computed by `fn` passed back after a successful store.
template <class T>
Result<T> update_wallet_with(const std::filesystem::path& dir, const std::function<Result<T>(Wallet&)>& fn) {
  std::optional<T> out;
  auto r = update_wallet(dir, [&](Wallet& w) -> Result<void> {
    auto v = fn(w);
    if (!v) return v.error();
    out.emplace(std::move(v).value());
    return ok();
  });
  if (!r) return r.error();
  return std::move(*out);
}

}  // namespace corvl
