// The relay server's credential service ("coconut") and the account's entitlement.
#include <algorithm>
#include <chrono>

#include "account/keys.hpp"
#include "credit_types/ecash.hpp"
#include "request_members.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

using namespace ecash_standin;

namespace {

Json fed_reply(const Json& req, Json fed) {
  Json r = reply_to(req, "coconut");
  r["fed"] = std::move(fed);
  return r;
}

// The failure travels inside the "fed" member of a normal reply. Problems with the account's nonce
// or signature use error_reply instead, so a client meets two kinds of error.
Json fed_error(const Json& req, std::string message) {
  return fed_reply(req, Json{{"Error", Json{{"message", std::move(message)}}}});
}

// The account of a signed request, once per nonce.
Result<std::string> signed_account(CredentialIssuer& c, const Json& req, const std::string& purpose) {
  std::string nonce = text_or_empty(req, "nonce");
  if (nonce.empty()) return err("missing nonce");
  // The purpose is checked along with the nonce, so a signature made to read the entitlement
  // cannot be used to withdraw.
  auto fp = check_account_signature(text_or_empty(req, "publicKey"), purpose, nonce, text_or_empty(req, "sig"));
  if (!fp) return fp;
  // The nonce is marked as used only after the signature holds, so a badly signed request does not
  // use it up. The fingerprint in the key lets two accounts use the same nonce.
  if (!c.nonces_seen.insert(*fp + ":" + nonce).second) return err("nonce already used");
  // Units granted to a short code wait until the account signs its first request, since only then
  // is the full fingerprint known. Erasing the grant makes it count once.
  if (auto grant = c.code_grants.find(format_short_code(*fp)); grant != c.code_grants.end()) {
    c.entitlements[*fp] += grant->second;
    c.code_grants.erase(grant);
  }
  return fp;
}

Json sign_share(CredentialIssuer& c, const std::string& account, const Json& req, const Json& body);

// A repeated withdraw request (same account and nonce, its signature checked) gets its first answer
// again: a client that lost the reply asks once more without being charged or signed for twice.
Json withdraw(Impl& impl, const Json& req, const Json& body) {
  auto& c = impl.credentials;
  // Preset answers are chosen by the running number of the request, and repeats and bad requests
  // count too. They are sent before any check, so they use no nonce and cost no entitlement.
  if (auto it = c.settings.withdraw_answers.find(++c.withdraw_requests); it != c.settings.withdraw_answers.end())
    return fed_reply(req, it->second);
  // This lookup has to come before signed_account, which would refuse the repeated nonce. If the
  // signature fails here, signed_account below reports why.
  const std::string nonce = text_or_empty(req, "nonce");
  if (auto fp = check_account_signature(text_or_empty(req, "publicKey"), "withdraw:coconut", nonce, text_or_empty(req, "sig")))
    if (auto kept = c.withdraw_answers.find(*fp + ":" + nonce); kept != c.withdraw_answers.end())
      return fed_reply(req, kept->second);
  auto account = signed_account(c, req, "withdraw:coconut");
  if (!account) return error_reply(req, account.error_text());
  Json answer = sign_share(c, *account, req, body);
  // Errors from sign_share are kept as well: a request refused for lack of entitlement gets the
  // same refusal after a grant, until the client signs a new nonce.
  c.withdraw_answers[*account + ":" + nonce] = answer["fed"];
  return answer;
}

// Each call yields the share of one authority, so a client repeats the same withdrawal request
// under a new nonce for each share it needs.
Json sign_share(CredentialIssuer& c, const std::string& account, const Json& req, const Json& body) {
  if (!body.is_object() || !body.contains("user_pk") || !body.contains("req"))
    return fed_error(req, "malformed withdraw request");
  auto user_pk = user_public_key_from_json(body["user_pk"]);
  auto request = withdrawal_request_from_json(body["req"]);
  if (!user_pk || !request) return fed_error(req, "malformed withdraw request");
  auto pk = g1_payload(*user_pk);
  auto h = g1_payload(request->joined_commitment_hash);
  auto jc = g1_payload(request->joined_commitment);
  auto r = scalar_bytes(request->zk_proof.challenge);
  auto s = scalar_bytes(request->zk_proof.response_opening);
  if (!pk || !h || !jc || !r || !s) return fed_error(req, "malformed withdraw request");
  // The proof is rebuilt as a 64-byte Ed25519 signature, with the challenge in the first half and
  // the response in the second.
  Bytes64 proof{};
  std::copy(r->begin(), r->end(), proof.begin());
  std::copy(s->begin(), s->end(), proof.begin() + 32);
  std::uint32_t exp = c.expiration_date();
  // The hash must tie the commitment to the user's key, and that key must have signed the hash
  // with the current expiration date. A proof made for another date fails here.
  if (commitment_hash(*jc, *pk) != *h || !ed_verify(*pk, proof_message(*h, exp, 1), proof))
    return fed_error(req, "withdrawal request does not match the current credential keys");

  // Shares are counted per withdrawal request, not per account or nonce, so the count runs on
  // through all the calls for one request.
  std::string key = scalar(*h).hex;
  std::uint64_t& done = c.shares_issued[key];
  if (done >= c.settings.authorities) return fed_error(req, "every authority has signed this request");
  // Only the first share is paid for. When the entitlement is zero the count stays at 0, so the
  // request can still be paid for later.
  if (done == 0) {
    std::uint64_t& left = c.entitlements[account];
    if (left == 0) return fed_error(req, "not enough entitlement");
    std::uint64_t units = c.settings.total_coins * 1000;
    // Stops at zero instead of wrapping round: with 50 coins the cost is 50000 units, so 70000
    // leaves 20000 and 20000 leaves 0.
    left = units >= left ? 0 : left - units;
  }
  // Authorities are numbered from 1, and the number is part of the signed message, so shares
  // cannot be swapped between them.
  std::uint64_t index = ++done;
  Bytes64 sig = ed_sign(c.authority_seed(index), share_message(*h, exp, 1, index));
  // Flips one bit in the second half of the signature, so the share keeps its form but fails
  // verification.
  if (c.settings.bad_share_from && *c.settings.bad_share_from == index) sig[40] ^= 0x01;
  auto obj = signature_object(sig);
  return fed_reply(req, Json{{"Withdraw", Json{{"blinded", blinded_signature_to_json({obj.h, obj.s})}}}});
}

}  // namespace

void add_credential_handlers(std::map<std::string, RelayHandler>& table) {
  table["entitlement"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    auto account = signed_account(impl.credentials, req, "entitlement");
    if (!account) return error_reply(req, account.error_text());
    Json r = reply_to(req, "entitlement");
    // An account not seen before gets an entry of 0 here.
    r["entitlement"] = impl.credentials.entitlements[*account];
    return r;
  };

  table["coconut"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    auto fed = req.find("fed");
    if (fed == req.end()) return error_reply(req, "coconut request without fed");
    if (*fed == "Keys")
      return fed_reply(req, impl.credentials.settings.keys_answer ? *impl.credentials.settings.keys_answer
                                                                  : impl.credentials.keys_reply());
    if (fed->is_object() && fed->size() == 1 && fed->contains("Withdraw")) {
      // The withdrawal is carried out before the reply may be dropped, so the entitlement is spent
      // and the answer kept. A retry with the same nonce then gets that answer.
      Json answer = withdraw(impl, req, (*fed)["Withdraw"]);
      if (impl.credentials.settings.drop_withdraw_replies > 0) {
        --impl.credentials.settings.drop_withdraw_replies;
        ++impl.counters.replies_lost;
        return std::nullopt;
      }
      return answer;
    }
    if (fed->is_object() && fed->contains("Spend")) return fed_error(req, "spending goes by redeem");
    return fed_error(req, "unknown credential request");
  };
}

// The callback runs with the lock held, so it should be short.
void Sandbox::set_credentials(const std::function<void(CredentialSettings&)>& change) {
  std::lock_guard l(impl_->mu);
  change(impl_->credentials.settings);
}

void Sandbox::rotate_credential_keys() {
  using namespace std::chrono;
  std::lock_guard l(impl_->mu);
  impl_->credentials.rotate(
      static_cast<std::uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count()));
}

void Sandbox::grant_entitlement(const std::string& account_public_key_pem, std::uint64_t units) {
  std::lock_guard l(impl_->mu);
  impl_->credentials.entitlements[pem_fingerprint(account_public_key_pem)] += units;
}

// Takes 64 lower-case hex digits, or a code such as "ab12-cd34". Anything else, upper-case digits
// included, returns false and changes nothing.
bool Sandbox::grant_entitlement_to(const std::string& fingerprint_or_code, std::uint64_t units) {
  auto hex = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  const std::string& key = fingerprint_or_code;
  std::lock_guard l(impl_->mu);
  if (key.size() == 64 && hex(key)) {
    impl_->credentials.entitlements[key] += units;
    return true;
  }
  if (key.size() == 9 && key[4] == '-' && hex(key.substr(0, 4)) && hex(key.substr(5))) {
    // Not visible through entitlement() until the account's next signed request claims it.
    impl_->credentials.code_grants[key] += units;
    return true;
  }
  return false;
}

std::uint64_t Sandbox::entitlement(const std::string& account_public_key_pem) const {
  std::lock_guard l(impl_->mu);
  // Uses find so that asking about an unknown account gives 0 without adding an entry.
  auto it = impl_->credentials.entitlements.find(pem_fingerprint(account_public_key_pem));
  return it == impl_->credentials.entitlements.end() ? 0 : it->second;
}

}  // namespace corvl::sandbox
