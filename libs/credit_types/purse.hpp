// One stored e-cash credential book and its JSON text form (keys in fixed order).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace corvl {

// Scheme values in their JSON forms: lowercase hex of the compressed encodings.
struct G1Element {
  std::string hex;  // 96 digits (48 bytes)
  bool operator==(const G1Element&) const = default;
};
struct G2Element {
  std::string hex;  // 192 digits (96 bytes)
  bool operator==(const G2Element&) const = default;
};
struct Scalar {
  std::string hex;  // 64 digits (32 bytes)
  bool operator==(const Scalar&) const = default;
};

struct SchemeSignature {
  G1Element h;
  G1Element s;
  bool operator==(const SchemeSignature&) const = default;
};

// The aggregated credential with the count of coins spent from it.
struct SchemeWallet {
  SchemeSignature sig;
  Scalar v;
  std::uint32_t expiration_date_timestamp = 0;
  std::uint8_t t_type = 0;
  std::uint64_t tickets_spent = 0;
  bool operator==(const SchemeWallet&) const = default;
};

struct UserKeyPair {
  Scalar secret_key;   // {"sk": ...}
  G1Element public_key;  // {"pk": ...}
  bool operator==(const UserKeyPair&) const = default;
};

struct VerificationKey {
  G2Element alpha;
  std::vector<G1Element> beta_g1;
  std::vector<G2Element> beta_g2;
  bool operator==(const VerificationKey&) const = default;
};

struct Purse {
  SchemeWallet wallet;
  UserKeyPair user;
  VerificationKey vk;
  std::vector<SchemeSignature> coin_sigs;
  std::vector<SchemeSignature> date_sigs;
  std::uint64_t total_coins = 0;
  std::uint32_t expiration_date = 0;
  bool operator==(const Purse&) const = default;
};

// Compact JSON text: {"wallet","user","vk","coin_sigs","date_sigs","total_coins","expiration_date"}.
Result<std::string> purse_to_json(const Purse& p);
// One JSON value: an object with all seven keys (others skipped, none twice) or an array of the
// seven values in order. Scheme values must decode, check bytes included ("Could not decode
// compressed group element", "Could not decode scalar").
Result<Purse> purse_from_json(std::string_view text);
// Coins not yet spent: total_coins minus tickets_spent, 0 when nothing is left.
std::uint64_t purse_remaining(const Purse& p);
// Spends n coins into a payment (the scheme's JSON form) bound to the 72 pay-info bytes and the
// spend date. On success the spent count has grown by n; on failure the purse is unchanged.
Result<Json> purse_spend(Purse& p, std::uint64_t n, std::span<const std::uint8_t> pay_info, std::uint32_t spend_date);
// The first text that reads and has coins left, with its position in the list (unreadable
// texts, undecodable values included, are skipped but counted).
std::optional<std::pair<std::size_t, Purse>> first_spendable_purse(const std::vector<std::string>& purses);

// The scheme values' JSON forms, shared with the credential service messages.
Result<G1Element> g1_from_json(const Json& v, std::string_view what);
Result<G2Element> g2_from_json(const Json& v, std::string_view what);
Result<Scalar> scalar_from_json(const Json& v, std::string_view what);
Result<SchemeSignature> signature_from_json(const Json& v);
Json signature_to_json(const SchemeSignature& s);
Result<VerificationKey> verification_key_from_json(const Json& v);
Json verification_key_to_json(const VerificationKey& k);

}  // namespace corvl
