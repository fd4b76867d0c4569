// The sandbox relay's credential service: its authorities' keys, the entitlement of each
// account, and the issuing and verifying half of the e-cash stand-in.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include <set>
#include <span>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "credential_settings.hpp"
#include "credit_types/ecash_standin.hpp"

namespace corvl::sandbox {

struct CredentialIssuer {
  CredentialSettings settings;
  std::uint64_t epoch = 0;
  std::uint32_t made_at = 0;                          // seconds; set when the first key set is made
  std::map<std::string, std::uint64_t> entitlements;  // account fingerprint -> credit units
  std::map<std::string, std::uint64_t> code_grants;   // short code -> units for its first signer
  std::map<std::string, std::uint64_t> shares_issued; // request hash -> authorities that signed
  std::set<std::string> nonces_seen;
  std::map<std::string, Json> withdraw_answers;       // "<fingerprint>:<nonce>" -> the fed it was answered with
  std::set<std::string> serials_spent;
  std::uint64_t withdraw_requests = 0;

  std::uint32_t expiration_date();
  ecash_standin::Bytes32 authority_seed(std::size_t index) const;  // index from 1
  ecash_standin::Bytes32 service_seed() const;
  // The FedResponse Keys object of the current key set.
  Json keys_reply();
  void rotate(std::uint32_t now);

  // A payment checked against the current keys, none of its serials spent yet: the serials.
  Result<std::vector<std::string>> check_payment(const Json& payment, std::span<const std::uint8_t> pay_info,
                                                 std::uint32_t spend_date) const;
  // Checked, then its serials are spent.
  Result<void> accept_payment(const Json& payment, std::span<const std::uint8_t> pay_info, std::uint32_t spend_date);
};

// Account fingerprint of a PEM key when `sig` is its signature over "<fp>:<purpose>:<nonce>".
Result<std::string> check_account_signature(const std::string& public_key_pem, const std::string& purpose,
                                            const std::string& nonce, const std::string& sig);

}  // namespace corvl::sandbox
