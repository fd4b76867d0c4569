// The credential service's messages: FedRequest (client to service) and FedResponse (service to
// client), in their externally tagged JSON forms.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "credit_types/ecash.hpp"
#include "credit_types/purse.hpp"

namespace corvl {

struct FedKeysRequest {};
struct FedWithdrawRequest {
  G1Element user_pk;
  WithdrawalRequest req;
};
struct FedSpendRequest {
  Json payment;
  std::vector<std::uint8_t> pay_info;
  std::uint32_t spend_date = 0;
};
using FedRequest = std::variant<FedKeysRequest, FedWithdrawRequest, FedSpendRequest>;

struct FedKeys {
  VerificationKey vk;
  std::vector<VerificationKey> auth_vks;
  std::vector<std::uint64_t> indices;
  std::vector<SchemeSignature> coin_sigs;
  std::vector<SchemeSignature> date_sigs;
  std::uint32_t expiration_date = 0;
  std::uint64_t total_coins = 0;
};
struct FedWithdraw {
  BlindedSignature blinded;
};
struct FedSpend {
  bool accepted = false;
  std::string verdict;
};
struct FedError {
  std::string message;
};
using FedResponse = std::variant<FedKeys, FedWithdraw, FedSpend, FedError>;

Result<Json> serialize_fed_request(const FedRequest& r);
Result<FedResponse> deserialize_fed_response(const Json& v);
Result<Json> fed_response_to_json(const FedResponse& r);

// The reply's "fed": "no fed in reply", or "bad fed response: <reader's text>".
Result<FedResponse> read_fed_reply(const Json& reply);

}  // namespace corvl
