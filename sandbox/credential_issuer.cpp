/*
 * Plays all the authorities of a credential scheme in one process. Their key seeds are derived on
 * demand from the epoch number, so no key is stored and raising the epoch replaces the whole set.
 * keys_reply publishes the current set; check_payment later derives the same seeds again, rebuilds
 * what a credential must contain and compares. A credential therefore stops passing once the epoch
 * it was signed under is over. check_payment changes no state, while accept_payment runs it and
 * then records the serials that make a second spend fail. check_account_signature stands apart and
 * uses no issuer state.
 */
#include "credential_issuer.hpp"

#include <openssl/pem.h>

#include <chrono>
#include <memory>

#include "account/keys.hpp"
#include "common/base64.hpp"
#include "credit_types/ecash.hpp"

namespace corvl::sandbox {

using namespace ecash_standin;

namespace {

// Most significant byte first, so 258 becomes six zero bytes, then 1, then 2. The seeds hash these
// bytes, so changing the order would change every derived key.
std::array<std::uint8_t, 8> be8(std::uint64_t x) {
  std::array<std::uint8_t, 8> b{};
  for (int i = 0; i < 8; ++i) b[7 - i] = static_cast<std::uint8_t>(x >> (8 * i));
  return b;
}

std::string hex(const Bytes32& b) { return scalar(b).hex; }

}  // namespace

// A configured date wins. Otherwise the clock is read once and kept in made_at, so repeated
// replies for one key set carry the same date. Adding the epoch keeps dates apart even when two
// sets are made in the same second: made_at 1000 with epoch 2 gives 2593002.
std::uint32_t CredentialIssuer::expiration_date() {
  if (settings.expiration) return *settings.expiration;
  if (made_at == 0) {
    using namespace std::chrono;
    made_at = static_cast<std::uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  }
  return made_at + 30 * 86400 + static_cast<std::uint32_t>(epoch);
}

Bytes32 CredentialIssuer::authority_seed(std::size_t index) const {
  auto e = be8(epoch);
  auto i = be8(index);
  return sha256("sandbox-authority", {e, i});
}

Bytes32 CredentialIssuer::service_seed() const {
  auto e = be8(epoch);
  return sha256("sandbox-service", {e});
}

Json CredentialIssuer::keys_reply() {
  std::vector<Bytes32> keys;
  for (std::size_t i = 1; i <= settings.authorities; ++i) keys.push_back(ed_public(authority_seed(i)));
  // Taken before the fault switch touches the copy, so the authority keys stay bound to the real
  // set while the aggregated key is built from the published one.
  Bytes32 digest = key_set_digest(keys);
  auto published = keys;
  if (settings.non_aggregating) {
    if (published.empty()) published.push_back(ed_public(sha256("sandbox-stray", {})));
    else published.back() = ed_public(sha256("sandbox-stray", {}));
  }
  Bytes32 service = service_seed();
  Json auth = Json::array();
  Json indices = Json::array();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auth.push_back(verification_key_to_json(authority_key(keys[i], digest)));
    indices.push_back(i + 1);
  }
  std::uint32_t exp = expiration_date();
  Json o = Json::object();
  o["vk"] = verification_key_to_json(aggregated_key(key_set_digest(published), ed_public(service)));
  o["auth_vks"] = std::move(auth);
  o["indices"] = std::move(indices);
  o["coin_sigs"] = Json::array({signature_to_json(signature_object(ed_sign(service, coin_message(settings.total_coins))))});
  o["date_sigs"] = Json::array({signature_to_json(signature_object(ed_sign(service, date_message(exp))))});
  o["expiration_date"] = exp;
  o["total_coins"] = settings.total_coins;
  return Json{{"Keys", std::move(o)}};
}

// Only the record of issued shares is dropped; spent serials and entitlements outlive the key set.
void CredentialIssuer::rotate(std::uint32_t now) {
  ++epoch;
  made_at = now;
  shares_issued.clear();
}

Result<std::vector<std::string>> CredentialIssuer::check_payment(const Json& payment,
                                                                 std::span<const std::uint8_t> pay_info,
                                                                 std::uint32_t spend_date) const {
  auto p = payment_from_json(payment);
  if (!p) return err("invalid payment: " + p.error_text());
  if (pay_info.size() != kPayInfoBytes) return err("invalid payment: pay info must be 72 bytes");
  Bytes32 c = commitment(p->v, p->expiration_date, p->t_type);
  Bytes32 h = commitment_hash(c, p->user_pk);
  std::vector<Bytes64> sigs;
  // Signs again what the authorities would have signed, in the same index order. The comparison
  // below needs ed_sign to give identical bytes for identical input.
  for (std::size_t i = 1; i <= settings.authorities; ++i) sigs.push_back(ed_sign(authority_seed(i), share_message(h, p->expiration_date, p->t_type, i)));
  auto cred_h = g1_payload(p->credential.h);
  auto cred_s = g1_payload(p->credential.s);
  if (!cred_h || !cred_s || *cred_h != credential_h(h) || *cred_s != credential_s(h, sigs))
    return err("invalid payment: ZK proof failed — credential not issued under the current key");
  Bytes32 service = ed_public(service_seed());
  auto coin = signature_bytes(p->coin_sig.h, p->coin_sig.s);
  auto date = signature_bytes(p->date_sig.h, p->date_sig.s);
  if (!coin || !date || !ed_verify(service, coin_message(p->total_coins), *coin) ||
      !ed_verify(service, date_message(p->expiration_date), *date))
    return err("invalid payment: ZK proof failed — bad coin or date signature");
  if (spend_date > p->expiration_date) return err("invalid payment: credential expired");
  // Written as a subtraction so that a huge spend_value cannot wrap round. With 100 coins and
  // first ticket 98, spending 2 passes and 3 fails; first ticket 100 leaves 0, so no spend fits.
  if (p->spend_value == 0 || p->first_ticket > p->total_coins || p->spend_value > p->total_coins - p->first_ticket)
    return err("invalid payment: ZK proof failed — tickets out of range");
  // The holder's signature covers pay_info and spend_date too, so a payment presented with other
  // values for either fails here.
  if (!ed_verify(p->user_pk, payment_message(*p, pay_info, spend_date), p->proof))
    return err("invalid payment: ZK proof failed — bad holder signature");
  std::vector<std::string> serials;
  // First ticket 5 with a spend of 3 yields the serials of tickets 5, 6 and 7. One serial already
  // spent rejects the whole payment.
  for (std::uint64_t t = p->first_ticket; t < p->first_ticket + p->spend_value; ++t) {
    serials.push_back(hex(serial(p->v, t)));
    if (serials_spent.contains(serials.back())) return err("payment already spent");
  }
  return serials;
}

Result<void> CredentialIssuer::accept_payment(const Json& payment, std::span<const std::uint8_t> pay_info,
                                              std::uint32_t spend_date) {
  auto serials = check_payment(payment, pay_info, spend_date);
  if (!serials) return serials.error();
  serials_spent.insert(serials->begin(), serials->end());
  return ok();
}

Result<std::string> check_account_signature(const std::string& public_key_pem, const std::string& purpose,
                                            const std::string& nonce, const std::string& sig) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), BIO_free);
  if (!bio) return err("bad public key");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::array<std::uint8_t, 32> raw{};
  std::size_t len = raw.size();
  // The null test must come first, and the type test ensures the raw key fits the 32 bytes.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519 || EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &len) != 1)
    return err("bad public key");
  auto signature = base64_decode(sig);
  if (!signature) return err("bad signature");
  std::string fp = pem_fingerprint(public_key_pem);
  // Naming the key and the purpose in the signed text keeps a signature made for one purpose from
  // passing for another. Nonces are not remembered here, so the same one verifies again.
  std::string text = fp + ":" + purpose + ":" + nonce;
  std::span<const std::uint8_t> msg(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!Ed25519Key::verify(raw, msg, *signature)) return err("bad signature");
  return fp;
}

}  // namespace corvl::sandbox
