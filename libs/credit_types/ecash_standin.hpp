// The stand-in construction behind ecash.hpp, over Ed25519 and SHA-256. Shared with the sandbox's
// issuer and verifier; the program itself uses only ecash.hpp.
//
// Encodings: a G1 element is 32 payload bytes and a 16-byte check, a G2 element 64 payload bytes
// and a 32-byte check (both SHA-256 of a tag and the payload); a scalar is 32 bytes.
// An authority key's alpha carries its Ed25519 key and the digest of its key set; the aggregated
// key's alpha carries that digest and the service's own Ed25519 key, which signs the book size
// (coin_sigs) and the expiration date (date_sigs). A share is an authority's signature over the
// request, its expiration date, ticket type and the signer index. The credential binds the
// request and every share in order. A payment reveals the credential's serial secret (this
// stand-in is not unlinkable) and is signed with the holder's key.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "credit_types/purse.hpp"

namespace corvl::ecash_standin {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

inline constexpr const char* kBadGroupElement = "Could not decode compressed group element";
inline constexpr const char* kBadScalar = "Could not decode scalar";

Bytes32 sha256(std::string_view tag, std::initializer_list<std::span<const std::uint8_t>> parts);
Bytes32 random_bytes32();

G1Element g1(const Bytes32& payload);
Result<Bytes32> g1_payload(const G1Element& e);
G2Element g2(const Bytes64& payload);
Result<Bytes64> g2_payload(const G2Element& e);
Scalar scalar(const Bytes32& b);
Result<Bytes32> scalar_bytes(const Scalar& s);

// Ed25519 with a 32-byte seed.
Bytes32 ed_public(const Bytes32& seed);
Bytes64 ed_sign(const Bytes32& seed, std::span<const std::uint8_t> message);
bool ed_verify(const Bytes32& public_key, std::span<const std::uint8_t> message, const Bytes64& signature);

// A signature object holding one Ed25519 signature (R in "h", S in the second element).
SchemeSignature signature_object(const Bytes64& sig);
Result<Bytes64> signature_bytes(const G1Element& first, const G1Element& second);

Bytes32 user_seed(const Bytes32& secret_key);
Bytes32 commitment(const Bytes32& v, std::uint32_t expiration_date, std::uint8_t t_type);
Bytes32 commitment_hash(const Bytes32& commitment, const Bytes32& user_pk);
Bytes32 proof_message(const Bytes32& commitment_hash, std::uint32_t expiration_date, std::uint8_t t_type);
Bytes32 share_message(const Bytes32& commitment_hash, std::uint32_t expiration_date, std::uint8_t t_type,
                      std::uint64_t signer_index);
Bytes32 key_set_digest(const std::vector<Bytes32>& authority_keys);
Bytes32 coin_message(std::uint64_t total_coins);
Bytes32 date_message(std::uint32_t expiration_date);
Bytes32 credential_h(const Bytes32& commitment_hash);
Bytes32 credential_s(const Bytes32& commitment_hash, const std::vector<Bytes64>& share_sigs);
Bytes32 serial(const Bytes32& v, std::uint64_t ticket);

// Authority key: alpha = (Ed25519 key, key-set digest); aggregated key: alpha = (digest, service key).
VerificationKey authority_key(const Bytes32& public_key, const Bytes32& set_digest);
VerificationKey aggregated_key(const Bytes32& set_digest, const Bytes32& service_key);

// The payment's JSON form and what its proof signs.
struct PaymentValue {
  SchemeSignature credential;
  Bytes32 v{};
  Bytes32 user_pk{};
  std::uint32_t expiration_date = 0;
  std::uint8_t t_type = 0;
  std::uint64_t total_coins = 0;
  std::uint64_t first_ticket = 0;
  std::uint64_t spend_value = 0;
  SchemeSignature coin_sig;
  SchemeSignature date_sig;
  Bytes64 proof{};
};
Json payment_to_json(const PaymentValue& p);
Result<PaymentValue> payment_from_json(const Json& v);
Bytes32 payment_message(const PaymentValue& p, std::span<const std::uint8_t> pay_info, std::uint32_t spend_date);

}  // namespace corvl::ecash_standin
