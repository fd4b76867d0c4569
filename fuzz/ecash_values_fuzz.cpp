// The e-cash scheme values in their JSON forms. The first byte picks the form, the rest is its
// JSON text; a value that reads writes back to a form that reads as the same value.
#include "common/strict_json.hpp"
#include "credit_types/ecash.hpp"
#include "credit_types/ecash_standin.hpp"
#include "fuzz_support.hpp"

using namespace corvl;

namespace {

template <class T, class Read, class Write>
void round_trip(const Json& v, Read read, Write write) {
  Result<T> first = read(v);
  if (!first) return;
  Json written = write(*first);
  Result<T> again = read(written);
  fuzz::require(again.ok(), "a written value does not read");
  fuzz::require(write(*again) == written, "a written value reads as another value");
}

template <class T>
void equal_round_trip(const Json& v, Result<T> (*read)(const Json&), Json (*write)(const T&)) {
  auto first = read(v);
  if (!first) return;
  auto again = read(write(*first));
  fuzz::require(again.ok() && *again == *first, "a written value reads as another value");
}

// The scheme's own decoding of every element must refuse or accept, never fail otherwise.
void decode_all(const SchemeSignature& s) {
  (void)ecash_standin::g1_payload(s.h);
  (void)ecash_standin::signature_bytes(s.h, s.s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto text = fuzz::as_text(data + 1, size - 1);
  auto value = parse_json_strict(text);
  if (!value) return 0;
  const Json& v = *value;
  switch (data[0] % 6) {
    case 0:
      equal_round_trip<G1Element>(v, user_public_key_from_json, user_public_key_to_json);
      break;
    case 1:
      equal_round_trip<BlindedSignature>(v, blinded_signature_from_json, blinded_signature_to_json);
      break;
    case 2:
      equal_round_trip<WithdrawalRequest>(v, withdrawal_request_from_json, withdrawal_request_to_json);
      break;
    case 3:
      round_trip<ecash_standin::PaymentValue>(v, ecash_standin::payment_from_json, ecash_standin::payment_to_json);
      break;
    case 4:
      equal_round_trip<VerificationKey>(v, verification_key_from_json, verification_key_to_json);
      if (auto k = verification_key_from_json(v)) {
        (void)ecash_standin::g2_payload(k->alpha);
        for (const auto& b : k->beta_g2) (void)ecash_standin::g2_payload(b);
      }
      break;
    default:
      equal_round_trip<SchemeSignature>(v, signature_from_json, signature_to_json);
      if (auto s = signature_from_json(v)) decode_all(*s);
      break;
  }
  return 0;
}
