/*
 * Plays an e-cash credential scheme with Ed25519 signatures and SHA-256 digests, packed into hex
 * texts shaped like group elements and scalars. A withdrawal request commits to a random v; each
 * signer's answer is verified against the RequestInfo kept from that step, the shares are joined
 * into a SchemeWallet, and payments are then built from the wallet. The one state that moves is
 * the wallet's tickets_spent, which each successful payment advances. Signing and verifying
 * rebuild the same tagged messages from the same helpers, so a change to a tag, a field width or a
 * field order breaks values made before it.
 */
#include "credit_types/ecash.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

#include "common/strict_json.hpp"
#include "credit_types/ecash_standin.hpp"

namespace corvl {

namespace ecash_standin {

namespace {

// Writes lowercase only, the one form from_hex takes back. The high half goes first: 0xaf gives 10
// and 15, so "af".
std::string to_hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// Wants exactly two digits for each output byte and refuses uppercase, so every byte string has a
// single accepted text. "a5" gives 10 * 16 + 5 = 165. After a refusal `out` may be partly filled,
// so callers must drop it.
bool from_hex(std::string_view s, std::span<std::uint8_t> out) {
  if (s.size() != out.size() * 2) return false;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nib(s[2 * i]), lo = nib(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

// Big-endian, the lowest byte last: be<4>(258) is 0, 0, 1, 2. Bytes of x above the lowest N are
// dropped, and N must not pass 8, or the shift would reach the width of x.
template <std::size_t N>
std::array<std::uint8_t, N> be(std::uint64_t x) {
  std::array<std::uint8_t, N> b{};
  for (std::size_t i = 0; i < N; ++i) b[N - 1 - i] = static_cast<std::uint8_t>(x >> (8 * i));
  return b;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Holds null when OpenSSL refuses the seed, so callers test the key before they use it.
PKey private_key(const Bytes32& seed) {
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
}

}  // namespace

// The tag's length goes in first, so tag "ab" with part "c" and tag "a" with part "bc" hash
// differently. No lengths stand between the parts: a caller has to make their borders clear by
// fixed sizes or by a count, as key_set_digest does.
Bytes32 sha256(std::string_view tag, std::initializer_list<std::span<const std::uint8_t>> parts) {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  auto tag_len = be<2>(tag.size());
  EVP_DigestUpdate(ctx.get(), tag_len.data(), tag_len.size());
  EVP_DigestUpdate(ctx.get(), tag.data(), tag.size());
  for (auto p : parts) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
  Bytes32 out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) std::abort();
  return out;
}

// Stops the program when the random source fails, so that the zero-filled buffer is never handed
// out as a secret key or as v.
Bytes32 random_bytes32() {
  Bytes32 b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) std::abort();
  return b;
}

// Packs 32 payload bytes and the first 16 bytes of their digest into 48 bytes, which makes 96 hex
// digits. The trailing digest lets g1_payload tell such an element from other hex of the same
// length.
G1Element g1(const Bytes32& payload) {
  auto check = sha256("g1", {payload});
  std::array<std::uint8_t, 48> all{};
  std::copy(payload.begin(), payload.end(), all.begin());
  std::copy(check.begin(), check.begin() + 16, all.begin() + 32);
  return G1Element{to_hex(all)};
}

// Undoes g1: the digest is computed again from the payload and compared with the trailing 16
// bytes. A wrong length, a bad digit and a wrong digest all give the same error.
Result<Bytes32> g1_payload(const G1Element& e) {
  std::array<std::uint8_t, 48> all{};
  if (!from_hex(e.hex, all)) return err(kBadGroupElement);
  Bytes32 payload{};
  std::copy(all.begin(), all.begin() + 32, payload.begin());
  auto check = sha256("g1", {payload});
  if (CRYPTO_memcmp(check.data(), all.data() + 32, 16) != 0) return err(kBadGroupElement);
  return payload;
}

// Like g1, but with 64 payload bytes and the whole 32-byte digest: 96 bytes, 192 hex digits. The
// payload has room for two 32-byte values, which authority_key and aggregated_key use.
G2Element g2(const Bytes64& payload) {
  auto check = sha256("g2", {payload});
  std::array<std::uint8_t, 96> all{};
  std::copy(payload.begin(), payload.end(), all.begin());
  std::copy(check.begin(), check.end(), all.begin() + 64);
  return G2Element{to_hex(all)};
}

Result<Bytes64> g2_payload(const G2Element& e) {
  std::array<std::uint8_t, 96> all{};
  if (!from_hex(e.hex, all)) return err(kBadGroupElement);
  Bytes64 payload{};
  std::copy(all.begin(), all.begin() + 64, payload.begin());
  auto check = sha256("g2", {payload});
  if (CRYPTO_memcmp(check.data(), all.data() + 64, 32) != 0) return err(kBadGroupElement);
  return payload;
}

Scalar scalar(const Bytes32& b) { return Scalar{to_hex(b)}; }

// A scalar has no digest behind it, so any 64 lowercase hex digits decode.
Result<Bytes32> scalar_bytes(const Scalar& s) {
  Bytes32 b{};
  if (!from_hex(s.hex, b)) return err(kBadScalar);
  return b;
}

// The same seed gives the same public key each time; verify_share relies on this to match a secret
// key to its request.
Bytes32 ed_public(const Bytes32& seed) {
  auto key = private_key(seed);
  Bytes32 pub{};
  std::size_t len = pub.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1) std::abort();
  return pub;
}

Bytes64 ed_sign(const Bytes32& seed, std::span<const std::uint8_t> message) {
  auto key = private_key(seed);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes64 sig{};
  std::size_t len = sig.size();
  // Ed25519 takes no separate digest, so its argument is null and the message must go through the
  // one-shot call, not in pieces.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
    std::abort();
  return sig;
}

// A key that OpenSSL does not load counts as a failed verification, not as a reason to abort. The
// comparison with 1 matters because the call can also return a negative number on an error.
bool ed_verify(const Bytes32& public_key, std::span<const std::uint8_t> message, const Bytes64& signature) {
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
           EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// An Ed25519 signature is 64 bytes and a G1 payload holds 32, so the signature travels as two
// elements, first half first. signature_bytes joins them again.
SchemeSignature signature_object(const Bytes64& sig) {
  Bytes32 r{}, s{};
  std::copy(sig.begin(), sig.begin() + 32, r.begin());
  std::copy(sig.begin() + 32, sig.end(), s.begin());
  return {g1(r), g1(s)};
}

// Takes two elements instead of a SchemeSignature, so the h and c of a BlindedSignature can be
// joined the same way. The order counts: swapped halves decode but do not verify.
Result<Bytes64> signature_bytes(const G1Element& first, const G1Element& second) {
  auto r = g1_payload(first);
  if (!r) return r.error();
  auto s = g1_payload(second);
  if (!s) return s.error();
  Bytes64 sig{};
  std::copy(r->begin(), r->end(), sig.begin());
  std::copy(s->begin(), s->end(), sig.begin() + 32);
  return sig;
}

// The Ed25519 seed is a digest of the secret key, not the key itself. Key generation, withdrawal,
// share checking and payment all have to go through here, or their public keys would differ.
Bytes32 user_seed(const Bytes32& secret_key) { return sha256("user-seed", {secret_key}); }

Bytes32 commitment(const Bytes32& v, std::uint32_t expiration_date, std::uint8_t t_type) {
  auto e = be<4>(expiration_date);
  auto t = be<1>(t_type);
  return sha256("commitment", {v, e, t});
}

Bytes32 commitment_hash(const Bytes32& c, const Bytes32& user_pk) { return sha256("commitment-hash", {c, user_pk}); }

Bytes32 proof_message(const Bytes32& h, std::uint32_t expiration_date, std::uint8_t t_type) {
  auto e = be<4>(expiration_date);
  auto t = be<1>(t_type);
  return sha256("withdrawal-proof", {h, e, t});
}

// The signer's index is part of the message, so a share signed for index 2 does not verify as
// index 1. The date and type are bound in the same way.
Bytes32 share_message(const Bytes32& h, std::uint32_t expiration_date, std::uint8_t t_type, std::uint64_t index) {
  auto e = be<4>(expiration_date);
  auto t = be<1>(t_type);
  auto i = be<8>(index);
  return sha256("share", {h, e, t, i});
}

// The count goes in front and the keys keep their order: two keys hash 8 + 64 = 72 bytes, and the
// same two swapped give another digest.
Bytes32 key_set_digest(const std::vector<Bytes32>& keys) {
  std::vector<std::uint8_t> all;
  auto n = be<8>(keys.size());
  all.insert(all.end(), n.begin(), n.end());
  for (const auto& k : keys) all.insert(all.end(), k.begin(), k.end());
  return sha256("key-set", {all});
}

Bytes32 coin_message(std::uint64_t total_coins) {
  auto n = be<8>(total_coins);
  return sha256("coins", {n});
}

Bytes32 date_message(std::uint32_t expiration_date) {
  auto e = be<4>(expiration_date);
  return sha256("date", {e});
}

Bytes32 credential_h(const Bytes32& h) { return sha256("credential-h", {h}); }

// Covers the signatures in the order given, so the same shares in the same order give the same
// value.
Bytes32 credential_s(const Bytes32& h, const std::vector<Bytes64>& sigs) {
  std::vector<std::uint8_t> all(h.begin(), h.end());
  for (const auto& s : sigs) all.insert(all.end(), s.begin(), s.end());
  return sha256("credential-s", {all});
}

// Depends on v and the ticket number alone, so one ticket has the same serial in whatever payment
// it appears.
Bytes32 serial(const Bytes32& v, std::uint64_t ticket) {
  auto t = be<8>(ticket);
  return sha256("serial", {v, t});
}

// The first half of alpha is the signer's own public key and the second the digest of the key set.
// aggregated_key puts the digest first and the service key second, so a reader must know which
// kind of key it holds before it cuts alpha.
VerificationKey authority_key(const Bytes32& public_key, const Bytes32& set_digest) {
  Bytes64 a{};
  std::copy(public_key.begin(), public_key.end(), a.begin());
  std::copy(set_digest.begin(), set_digest.end(), a.begin() + 32);
  return {g2(a), {}, {}};
}

VerificationKey aggregated_key(const Bytes32& set_digest, const Bytes32& service_key) {
  Bytes64 a{};
  std::copy(set_digest.begin(), set_digest.end(), a.begin());
  std::copy(service_key.begin(), service_key.end(), a.begin() + 32);
  return {g2(a), {}, {}};
}

// payment_message signs the text of this object, so adding, renaming or reformatting a member
// changes what the proof covers.
Json payment_to_json(const PaymentValue& p) {
  Json o = Json::object();
  o["credential"] = signature_to_json(p.credential);
  o["v"] = scalar(p.v).hex;
  o["user_pk"] = g1(p.user_pk).hex;
  o["expiration_date"] = p.expiration_date;
  o["t_type"] = p.t_type;
  o["total_coins"] = p.total_coins;
  o["first_ticket"] = p.first_ticket;
  o["spend_value"] = p.spend_value;
  o["coin_sig"] = signature_to_json(p.coin_sig);
  o["date_sig"] = signature_to_json(p.date_sig);
  o["proof"] = signature_to_json(signature_object(p.proof));
  return o;
}

// Reverses payment_to_json and stops at the first error. The proof, v and user_pk are decoded to
// raw bytes here; the credential and the coin and date signatures stay as elements.
Result<PaymentValue> payment_from_json(const Json& v) {
  auto f = JsonFields::of(v, "a payment object");
  if (!f) return f.error();
  PaymentValue p;
  auto sig = [&](std::string_view k, SchemeSignature& out) -> Result<void> {
    auto x = f->need(k);
    if (!x) return x.error();
    auto s = signature_from_json(x->get());
    if (!s) return s.error();
    out = std::move(*s);
    return ok();
  };
  if (auto r = sig("credential", p.credential); !r) return r.error();
  if (auto r = sig("coin_sig", p.coin_sig); !r) return r.error();
  if (auto r = sig("date_sig", p.date_sig); !r) return r.error();
  SchemeSignature proof;
  if (auto r = sig("proof", proof); !r) return r.error();
  auto pb = signature_bytes(proof.h, proof.s);
  if (!pb) return pb.error();
  p.proof = *pb;
  auto vv = f->need("v");
  if (!vv) return vv.error();
  auto vs = scalar_from_json(vv->get(), "v");
  if (!vs) return vs.error();
  auto vb = scalar_bytes(*vs);
  if (!vb) return vb.error();
  p.v = *vb;
  auto pk = f->need("user_pk");
  if (!pk) return pk.error();
  auto pkg = g1_from_json(pk->get(), "user_pk");
  if (!pkg) return pkg.error();
  auto pkb = g1_payload(*pkg);
  if (!pkb) return pkb.error();
  p.user_pk = *pkb;
  auto e = f->u32("expiration_date");
  auto t = f->u8("t_type");
  auto total = f->u64("total_coins");
  auto first = f->u64("first_ticket");
  auto value = f->u64("spend_value");
  if (!e) return e.error();
  if (!t) return t.error();
  if (!total) return total.error();
  if (!first) return first.error();
  if (!value) return value.error();
  p.expiration_date = *e;
  p.t_type = *t;
  p.total_coins = *total;
  p.first_ticket = *first;
  p.spend_value = *value;
  return p;
}

Bytes32 payment_message(const PaymentValue& p, std::span<const std::uint8_t> pay_info, std::uint32_t spend_date) {
  PaymentValue unsigned_part = p;
  // The proof cannot cover itself, so it is cleared first. The message then comes out the same
  // before and after the proof is filled in. The pay info and spend date are not members of the
  // payment and are bound by hashing them after the body.
  unsigned_part.proof = {};
  auto body = payment_to_json(unsigned_part).dump();
  auto d = be<4>(spend_date);
  std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  return sha256("payment", {b, pay_info, d});
}

}  // namespace ecash_standin

using namespace ecash_standin;

namespace {

Result<Bytes32> payload_of(const Scalar& s) { return scalar_bytes(s); }

}  // namespace

Result<void> check_decodes(const G1Element& e) {
  auto b = g1_payload(e);
  if (!b) return b.error();
  return ok();
}
Result<void> check_decodes(const G2Element& e) {
  auto b = g2_payload(e);
  if (!b) return b.error();
  return ok();
}
Result<void> check_decodes(const Scalar& s) {
  auto b = scalar_bytes(s);
  if (!b) return b.error();
  // Secret keys and v are held as scalars, so the decoded copy is wiped once it has served the
  // check.
  OPENSSL_cleanse(b->data(), b->size());
  return ok();
}

UserKeyPair generate_user_keypair() {
  Bytes32 sk = random_bytes32();
  UserKeyPair kp{scalar(sk), g1(ed_public(user_seed(sk)))};
  OPENSSL_cleanse(sk.data(), sk.size());
  return kp;
}

// Returns two parts: the request, which carries only digests that depend on v and a signature, and
// the info, which holds v itself and is needed later by verify_share and aggregate_shares. v is
// random, so two calls with the same arguments give different requests.
Result<WithdrawalStart> withdrawal_request(const Scalar& secret_key, std::uint32_t expiration_date,
                                           std::uint8_t t_type) {
  auto sk = payload_of(secret_key);
  if (!sk) return sk.error();
  Bytes32 seed = user_seed(*sk);
  Bytes32 pk = ed_public(seed);
  Bytes32 v = random_bytes32();
  Bytes32 c = commitment(v, expiration_date, t_type);
  Bytes32 h = commitment_hash(c, pk);
  // Signed with the user's seed over h, which already binds the user's public key, so the proof
  // ties the request to the holder of the secret key. Its halves travel below as the two proof
  // scalars.
  auto proof = ed_sign(seed, proof_message(h, expiration_date, t_type));
  OPENSSL_cleanse(seed.data(), seed.size());
  Bytes32 r{}, s{};
  std::copy(proof.begin(), proof.begin() + 32, r.begin());
  std::copy(proof.begin() + 32, proof.end(), s.begin());

  WithdrawalStart out;
  out.request.joined_commitment_hash = g1(h);
  out.request.joined_commitment = g1(c);
  // One element, derived from c. The proof's two lists stay empty and are written as empty arrays.
  out.request.private_attributes_commitments = {g1(sha256("attribute", {c}))};
  out.request.zk_proof.challenge = scalar(r);
  out.request.zk_proof.response_opening = scalar(s);
  out.info = {scalar(v), g1(pk), g1(h), g1(c), expiration_date, t_type};
  return out;
}

Result<PartialCredential> verify_share(const VerificationKey& authority, const Scalar& secret_key,
                                       const BlindedSignature& blinded, const RequestInfo& info,
                                       std::uint64_t signer_index) {
  auto alpha = g2_payload(authority.alpha);
  if (!alpha) return alpha.error();
  auto sk = payload_of(secret_key);
  if (!sk) return sk.error();
  auto h = g1_payload(info.joined_commitment_hash);
  if (!h) return h.error();
  auto pk = g1_payload(info.user_pk);
  if (!pk) return pk.error();
  // Catches a request paired with another user's key under its own error. Without it the share
  // could still verify, since the signed message depends on the info and not on the secret key
  // passed in.
  if (ed_public(user_seed(*sk)) != *pk) return err("the secret key does not belong to the withdrawal request");
  auto sig = signature_bytes(blinded.h, blinded.c);
  if (!sig) return sig.error();
  Bytes32 auth_pk{};
  std::copy(alpha->begin(), alpha->begin() + 32, auth_pk.begin());
  auto m = share_message(*h, info.expiration_date, info.t_type, signer_index);
  if (!ed_verify(auth_pk, m, *sig)) return err("the blinded signature does not verify under the authority's key");
  // The share keeps the authority's alpha, so aggregate_shares can verify it again and collect the
  // signer's key without a separate list.
  return PartialCredential{signer_index, signature_object(*sig), authority.alpha};
}

Result<SchemeWallet> aggregate_shares(const VerificationKey& vk, const Scalar& secret_key,
                                      const std::vector<PartialCredential>& shares, const RequestInfo& info) {
  if (shares.empty()) return err("no credential shares to aggregate");
  auto alpha = g2_payload(vk.alpha);
  if (!alpha) return alpha.error();
  auto h = g1_payload(info.joined_commitment_hash);
  if (!h) return h.error();
  auto v = payload_of(info.v);
  if (!v) return v.error();
  std::vector<Bytes32> keys;
  std::vector<Bytes64> sigs;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const auto& s = shares[i];
    // Indexes must run 1, 2, 3 in step with the position. {1, 3} and {1, 1} fail at the second
    // share, {2, 1} at the first. This also keeps the keys in the order the set digest was made
    // in.
    if (s.index != i + 1) return err("credential shares are not from distinct signers in order");
    auto a = g2_payload(s.authority);
    if (!a) return a.error();
    Bytes32 pk{};
    std::copy(a->begin(), a->begin() + 32, pk.begin());
    auto sig = signature_bytes(s.sig.h, s.sig.s);
    if (!sig) return sig.error();
    // Verified again here, so the result does not depend on the caller having used verify_share.
    if (!ed_verify(pk, share_message(*h, info.expiration_date, info.t_type, s.index), *sig))
      return err("a credential share does not verify");
    keys.push_back(pk);
    sigs.push_back(*sig);
  }
  // The first half of the aggregated alpha is the digest of the whole key set, so every signer is
  // needed. With three signers, shares 1 and 2 pass the loop and are refused here.
  if (CRYPTO_memcmp(key_set_digest(keys).data(), alpha->data(), 32) != 0)
    return err("the shares' signers do not make up the aggregated verification key");
  (void)secret_key;
  SchemeWallet w;
  w.sig = {g1(credential_h(*h)), g1(credential_s(*h, sigs))};
  w.v = info.v;
  w.expiration_date_timestamp = info.expiration_date;
  w.t_type = info.t_type;
  w.tickets_spent = 0;
  return w;
}

// The wallet is changed only after the last check, so a refused payment leaves tickets_spent as it
// was.
Result<Json> build_payment(std::uint64_t total_coins, const VerificationKey& vk, const Scalar& secret_key,
                           SchemeWallet& wallet, std::span<const std::uint8_t> pay_info, std::uint64_t n,
                           const std::vector<SchemeSignature>& coin_sigs, const std::vector<SchemeSignature>& date_sigs,
                           std::uint32_t spend_date) {
  if (pay_info.size() != kPayInfoBytes) return err("pay info must be 72 bytes");
  if (n == 0) return err("a payment must spend at least one ticket");
  // The first test keeps the subtraction from wrapping below zero, and subtracting avoids a sum
  // that could overflow. With 50 coins and 48 spent, n = 2 passes and n = 3 is refused.
  if (wallet.tickets_spent > total_coins || n > total_coins - wallet.tickets_spent)
    return err("not enough tickets left in the credential");
  // A spend date equal to the expiration date still passes.
  if (spend_date > wallet.expiration_date_timestamp) return err("the credential has expired at the spend date");
  if (coin_sigs.empty() || date_sigs.empty()) return err("missing coin index or expiration date signatures");
  auto alpha = g2_payload(vk.alpha);
  if (!alpha) return alpha.error();
  Bytes32 service{};
  // In an aggregated key the second half of alpha is the service key. The coin and date signatures
  // are both checked under it.
  std::copy(alpha->begin() + 32, alpha->end(), service.begin());
  // Only the first entry of each list is read and goes into the payment; it covers the coin total
  // as a whole, not a single coin.
  auto coin = signature_bytes(coin_sigs.front().h, coin_sigs.front().s);
  if (!coin) return coin.error();
  if (!ed_verify(service, coin_message(total_coins), *coin)) return err("the coin index signature does not verify");
  auto date = signature_bytes(date_sigs.front().h, date_sigs.front().s);
  if (!date) return date.error();
  if (!ed_verify(service, date_message(wallet.expiration_date_timestamp), *date))
    return err("the expiration date signature does not verify");
  auto sk = payload_of(secret_key);
  if (!sk) return sk.error();
  auto v = payload_of(wallet.v);
  if (!v) return v.error();
  // Only tests that the credential's elements decode, so that a damaged wallet fails before any
  // ticket is counted as spent.
  if (auto a = g1_payload(wallet.sig.h); !a) return a.error();
  if (auto a = g1_payload(wallet.sig.s); !a) return a.error();

  PaymentValue p;
  p.credential = wallet.sig;
  p.v = *v;
  Bytes32 seed = user_seed(*sk);
  p.user_pk = ed_public(seed);
  p.expiration_date = wallet.expiration_date_timestamp;
  p.t_type = wallet.t_type;
  p.total_coins = total_coins;
  // Taken before the count moves: with 48 spent and n = 2 the payment starts at ticket 48, and the
  // next one starts at 50.
  p.first_ticket = wallet.tickets_spent;
  p.spend_value = n;
  p.coin_sig = coin_sigs.front();
  p.date_sig = date_sigs.front();
  // Must come after all other fields are set, since the signed message covers each of them.
  p.proof = ed_sign(seed, payment_message(p, pay_info, spend_date));
  OPENSSL_cleanse(seed.data(), seed.size());
  wallet.tickets_spent += n;
  return payment_to_json(p);
}

Json user_public_key_to_json(const G1Element& pk) { return Json{{"pk", pk.hex}}; }

Result<G1Element> user_public_key_from_json(const Json& v) {
  auto f = JsonFields::of(v, "a public key object");
  if (!f) return f.error();
  auto pk = f->need("pk");
  if (!pk) return pk.error();
  return g1_from_json(pk->get(), "pk");
}

Json blinded_signature_to_json(const BlindedSignature& b) { return Json{{"h", b.h.hex}, {"c", b.c.hex}}; }

Result<BlindedSignature> blinded_signature_from_json(const Json& v) {
  auto f = JsonFields::of(v, "a blinded signature object");
  if (!f) return f.error();
  auto h = f->need("h");
  if (!h) return h.error();
  // Both members must be there before either is parsed, so a missing `c` is reported ahead of a
  // malformed `h`.
  auto c = f->need("c");
  if (!c) return c.error();
  auto hg = g1_from_json(h->get(), "h");
  if (!hg) return hg.error();
  auto cg = g1_from_json(c->get(), "c");
  if (!cg) return cg.error();
  return BlindedSignature{*hg, *cg};
}

Json withdrawal_request_to_json(const WithdrawalRequest& r) {
  Json proof = Json::object();
  proof["challenge"] = r.zk_proof.challenge.hex;
  proof["response_opening"] = r.zk_proof.response_opening.hex;
  // Set to an array before the loop, so that an empty list is still written as []. The reader
  // requires the member and would refuse the object without it.
  proof["response_openings"] = Json::array();
  for (const auto& s : r.zk_proof.response_openings) proof["response_openings"].push_back(s.hex);
  proof["response_attributes"] = Json::array();
  for (const auto& s : r.zk_proof.response_attributes) proof["response_attributes"].push_back(s.hex);
  Json o = Json::object();
  o["joined_commitment_hash"] = r.joined_commitment_hash.hex;
  o["joined_commitment"] = r.joined_commitment.hex;
  o["private_attributes_commitments"] = Json::array();
  for (const auto& c : r.private_attributes_commitments) o["private_attributes_commitments"].push_back(c.hex);
  o["zk_proof"] = std::move(proof);
  return o;
}

Result<WithdrawalRequest> withdrawal_request_from_json(const Json& v) {
  auto f = JsonFields::of(v, "a withdrawal request object");
  if (!f) return f.error();
  WithdrawalRequest r;
  auto g1_field = [](const JsonFields& of, std::string_view k, G1Element& out) -> Result<void> {
    auto x = of.need(k);
    if (!x) return x.error();
    auto g = g1_from_json(x->get(), k);
    if (!g) return g.error();
    out = std::move(*g);
    return ok();
  };
  auto scalar_field = [](const JsonFields& of, std::string_view k, Scalar& out) -> Result<void> {
    auto x = of.need(k);
    if (!x) return x.error();
    auto s = scalar_from_json(x->get(), k);
    if (!s) return s.error();
    out = std::move(*s);
    return ok();
  };
  // Shared by the element and scalar lists, with the item reader passed in. The first bad item
  // ends the read; items already added are dropped with `r`, because the caller gets only the
  // error. An empty array is accepted.
  auto list = [](const JsonFields& of, std::string_view k, auto read, auto& out) -> Result<void> {
    auto x = of.need(k);
    if (!x) return x.error();
    if (!x->get().is_array()) return err("invalid type for `" + std::string(k) + "`: expected an array");
    for (const auto& e : x->get()) {
      auto item = read(e, k);
      if (!item) return item.error();
      out.push_back(std::move(*item));
    }
    return ok();
  };
  if (auto e = g1_field(*f, "joined_commitment_hash", r.joined_commitment_hash); !e) return e.error();
  if (auto e = g1_field(*f, "joined_commitment", r.joined_commitment); !e) return e.error();
  if (auto e = list(*f, "private_attributes_commitments", g1_from_json, r.private_attributes_commitments); !e)
    return e.error();
  auto proof = f->need("zk_proof");
  if (!proof) return proof.error();
  auto pf = JsonFields::of(proof->get(), "a proof object");
  if (!pf) return pf.error();
  if (auto e = scalar_field(*pf, "challenge", r.zk_proof.challenge); !e) return e.error();
  if (auto e = scalar_field(*pf, "response_opening", r.zk_proof.response_opening); !e) return e.error();
  if (auto e = list(*pf, "response_openings", scalar_from_json, r.zk_proof.response_openings); !e) return e.error();
  if (auto e = list(*pf, "response_attributes", scalar_from_json, r.zk_proof.response_attributes); !e)
    return e.error();
  return r;
}

}  // namespace corvl
