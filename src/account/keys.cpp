/*
 * Derives Ed25519 keys from a recovery phrase and signs requests with them. A phrase is
 * normalised, validated and stretched to a 64-byte seed; SHA-256 over a label, that seed and, for
 * sessions, the index gives the 32-byte secret, from which key pair, PEM and fingerprint follow.
 * The same phrase therefore gives the same keys every time. An invalid phrase comes back as an
 * error, whereas a failing crypto call while deriving or signing aborts the process.
 */
#include "account/keys.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "account/bip39.hpp"
#include "common/unicode_text.hpp"
#include "common/base64.hpp"
#include "wallet/wipe.hpp"

namespace corvl {

namespace {

// The differing labels keep account and session secrets apart for one seed; changing either
// changes the keys derived from existing phrases.
constexpr std::string_view kAccountContext = "corvl/account/v1";
constexpr std::string_view kSessionContext = "corvl/session/v1";

[[noreturn]] void crypto_failure(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::abort();
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(std::span<const std::uint8_t> b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (auto x : b) {
    out.push_back(kHex[x >> 4]);
    out.push_back(kHex[x & 15]);
  }
  return out;
}

// Normalises and validates; the seed of a valid phrase.
Result<std::array<std::uint8_t, 64>> phrase_seed(std::string_view phrase, std::string& normalised) {
  normalised = normalise_phrase(phrase);
  if (!bip39_valid(normalised)) {
    wipe(normalised);
    return err(std::string(kInvalidPhrase));
  }
  return bip39_seed(normalised);
}

// Fills the three fields both key structs share, in this order because the PEM needs the public
// key and the fingerprint needs the PEM. The caller's secret is wiped here, so it can't be used
// afterwards.
template <class Keys>
void fill_keys(Keys& k, std::array<std::uint8_t, 32>& secret) {
  k.signing_key = Ed25519Key::from_secret(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  k.public_key_pem = public_key_pem(k.signing_key.public_key());
  k.fingerprint = pem_fingerprint(k.public_key_pem);
}

std::string signature_text(const Ed25519Key& key, std::string_view message) {
  auto sig = key.sign(bytes_of(message));
  return base64_encode(std::span<const std::uint8_t>(sig));
}

}  // namespace

Ed25519Key Ed25519Key::from_secret(std::span<const std::uint8_t, 32> secret) {
  EVP_PKEY* p = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
  if (!p) crypto_failure("Ed25519 key");
  Ed25519Key k;
  // Ownership passes to the shared pointer, so copies of the key use one EVP_PKEY, freed with the
  // last of them.
  k.pkey_ = std::shared_ptr<void>(p, [](void* x) { EVP_PKEY_free(static_cast<EVP_PKEY*>(x)); });
  std::size_t len = k.public_key_.size();
  if (EVP_PKEY_get_raw_public_key(p, k.public_key_.data(), &len) != 1 || len != 32) crypto_failure("Ed25519 key");
  return k;
}

std::array<std::uint8_t, 64> Ed25519Key::sign(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, 64> sig{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = sig.size();
  // Ed25519 takes no separate digest, hence the null type, and signs in one call. A
  // default-constructed key has no pkey_ and ends in the abort.
  if (!ctx || !pkey_ ||
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_.get())) != 1 ||
      EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) != 1 || len != 64) {
    EVP_MD_CTX_free(ctx);
    crypto_failure("Ed25519 signing");
  }
  EVP_MD_CTX_free(ctx);
  return sig;
}

bool Ed25519Key::verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> signature) {
  EVP_PKEY* p = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (!p) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only a result of 1 counts; a mismatch, a malformed signature and an OpenSSL error all read as
  // false.
  bool good = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, p) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(p);
  return good;
}

AccountKeys::~AccountKeys() { wipe(phrase); }

std::string normalise_phrase(std::string_view phrase) {
  std::string lower = to_lower_unicode(trim_unicode(phrase));
  auto words = split_unicode_space(lower);
  // The words must own their text, since the lower-cased string is wiped before they are joined.
  wipe(lower);
  std::string out;
  for (auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
    wipe(w);
  }
  return out;
}

std::array<std::uint8_t, 32> sha256_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::array<std::uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool good = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  // The parts are hashed as one run with no separators or lengths, so the caller must keep the
  // split unambiguous. After a failure the remaining updates are skipped.
  for (auto p : parts) good = good && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  unsigned int len = 0;
  good = good && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);  // wipes its state
  if (!good) crypto_failure("SHA-256");
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto d = sha256_parts({bytes_of(data)});
  return hex(d);
}

std::string public_key_pem(std::span<const std::uint8_t, 32> public_key) {
  static constexpr std::uint8_t kPrefix[12] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  std::vector<std::uint8_t> der(std::begin(kPrefix), std::end(kPrefix));
  // 12 header bytes and 32 key bytes make 44, which is 60 characters of base64; with the 27 and 26
  // characters around them the PEM has 113.
  der.insert(der.end(), public_key.begin(), public_key.end());
  return "-----BEGIN PUBLIC KEY-----\n" + base64_encode(std::span<const std::uint8_t>(der)) +
         "\n-----END PUBLIC KEY-----\n";
}

std::string pem_fingerprint(std::string_view pem) { return sha256_hex(trim_unicode(pem)); }

std::string format_short_code(std::string_view fingerprint) {
  // Needs at least four characters, because substr throws when its start lies past the end.
  return std::string(fingerprint.substr(0, 4)) + "-" + std::string(fingerprint.substr(4, 4));
}

Result<AccountKeys> derive_account_key(std::string_view phrase) {
  AccountKeys k;
  auto seed = phrase_seed(phrase, k.phrase);
  if (!seed) return seed.error();
  auto secret = sha256_parts({bytes_of(kAccountContext), *seed});
  OPENSSL_cleanse(seed->data(), seed->size());
  fill_keys(k, secret);
  return k;
}

Result<SessionKeys> derive_session_key(std::string_view phrase, std::uint32_t index) {
  std::string normalised;
  auto seed = phrase_seed(phrase, normalised);
  wipe(normalised);
  if (!seed) return seed.error();
  // Decimal text, so index 10 adds the two bytes "10". It follows a 16-byte label and a 64-byte
  // seed, so different indices can't give the same hash input.
  std::string digits = std::to_string(index);
  auto secret = sha256_parts({bytes_of(kSessionContext), *seed, bytes_of(digits)});
  OPENSSL_cleanse(seed->data(), seed->size());
  SessionKeys k;
  fill_keys(k, secret);
  return k;
}

AccountKeys generate_mnemonic() {
  std::array<std::uint8_t, 32> entropy{};
  if (RAND_priv_bytes(entropy.data(), static_cast<int>(entropy.size())) != 1) crypto_failure("random source");
  std::string phrase = bip39_phrase(entropy);
  OPENSSL_cleanse(entropy.data(), entropy.size());
  // 32 bytes of entropy give 24 words. Deriving from the finished phrase takes the same path as a
  // typed one, so both give the same keys.
  auto keys = derive_account_key(phrase);
  wipe(phrase);
  if (!keys) crypto_failure("phrase generation");
  return std::move(*keys);
}

std::string sign_request(const AccountKeys& keys, std::string_view purpose, std::string_view nonce) {
  std::string message = keys.fingerprint + ":" + std::string(purpose) + ":" + std::string(nonce);
  return signature_text(keys.signing_key, message);
}

std::string sign_request_hashed(const SessionKeys& keys, std::uint64_t n, std::string_view body) {
  // Hashing the body bounds the signed text: 64 + 1 + up to 20 digits + 1 + 64, at most 150
  // characters.
  std::string message = keys.fingerprint + ":" + std::to_string(n) + ":" + sha256_hex(body);
  return signature_text(keys.signing_key, message);
}

}  // namespace corvl
