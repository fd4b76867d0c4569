// The holder's side of the compact e-cash scheme: key pair, withdrawal request, share check,
// aggregation and payment. Only these calls and the value types below reach the rest of the
// program; the issuing and verifying side is not part of it.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "credit_types/purse.hpp"

namespace corvl {

// One authority's blinded signature over a withdrawal request: {"h","c"}.
struct BlindedSignature {
  G1Element h;
  G1Element c;
  bool operator==(const BlindedSignature&) const = default;
};

struct WithdrawalProof {
  Scalar challenge;
  Scalar response_opening;
  std::vector<Scalar> response_openings;
  std::vector<Scalar> response_attributes;
  bool operator==(const WithdrawalProof&) const = default;
};

// Sent unchanged to every authority.
struct WithdrawalRequest {
  G1Element joined_commitment_hash;
  G1Element joined_commitment;
  std::vector<G1Element> private_attributes_commitments;
  WithdrawalProof zk_proof;
  bool operator==(const WithdrawalRequest&) const = default;
};

// Stays on the device: what the shares are checked and combined against.
struct RequestInfo {
  Scalar v;
  G1Element user_pk;
  G1Element joined_commitment_hash;
  G1Element joined_commitment;
  std::uint32_t expiration_date = 0;
  std::uint8_t t_type = 0;
};

// One checked share, with the authority key it verified under.
struct PartialCredential {
  std::uint64_t index = 0;
  SchemeSignature sig;
  G2Element authority;
};

struct WithdrawalStart {
  WithdrawalRequest request;
  RequestInfo info;
};

inline constexpr std::size_t kPayInfoBytes = 72;

UserKeyPair generate_user_keypair();
Result<WithdrawalStart> withdrawal_request(const Scalar& secret_key, std::uint32_t expiration_date,
                                           std::uint8_t t_type);
Result<PartialCredential> verify_share(const VerificationKey& authority, const Scalar& secret_key,
                                       const BlindedSignature& blinded, const RequestInfo& info,
                                       std::uint64_t signer_index);
// The aggregated credential as the purse's scheme wallet (nothing spent yet).
Result<SchemeWallet> aggregate_shares(const VerificationKey& vk, const Scalar& secret_key,
                                      const std::vector<PartialCredential>& shares, const RequestInfo& info);
// Spends n coins of `wallet` (its spent count grows by n on success, nothing changes on failure)
// and returns the payment in its JSON form.
Result<Json> build_payment(std::uint64_t total_coins, const VerificationKey& vk, const Scalar& secret_key,
                           SchemeWallet& wallet, std::span<const std::uint8_t> pay_info, std::uint64_t n,
                           const std::vector<SchemeSignature>& coin_sigs, const std::vector<SchemeSignature>& date_sigs,
                           std::uint32_t spend_date);

// Whether a value decodes as what it claims to be, beyond its hex shape:
// "Could not decode compressed group element" or "Could not decode scalar".
Result<void> check_decodes(const G1Element& e);
Result<void> check_decodes(const G2Element& e);
Result<void> check_decodes(const Scalar& s);

// JSON forms of the scheme values the credential service exchanges.
Json user_public_key_to_json(const G1Element& pk);  // {"pk": ...}
Result<G1Element> user_public_key_from_json(const Json& v);
Json blinded_signature_to_json(const BlindedSignature& b);
Result<BlindedSignature> blinded_signature_from_json(const Json& v);
Json withdrawal_request_to_json(const WithdrawalRequest& r);
Result<WithdrawalRequest> withdrawal_request_from_json(const Json& v);

}  // namespace corvl
