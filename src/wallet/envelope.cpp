// AES-256-GCM envelope {"v":1,"alg":"aes-256-gcm","nonce","ct"}: 12-byte nonce, tag after the ciphertext.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include "common/unicode_text.hpp"
#include "common/base64.hpp"
#include "common/strict_json.hpp"
#include "wallet/aes_gcm.hpp"
#include "wallet/wallet.hpp"
#include "wallet/wipe.hpp"

namespace corvl {

namespace {

constexpr std::size_t kNonceLen = 12;
// Shared by a nonce of the wrong length and a failed decryption; bad base64 keeps the decoder's
// own error.
constexpr const char* kDecryptFailed = "wallet decryption failed (wrong key or tampered file)";

}  // namespace

std::string envelope_to_json(const EncEnvelope& e) {
  Json o = Json::object();
  o["v"] = e.v;
  o["alg"] = e.alg;
  o["nonce"] = e.nonce;
  o["ct"] = e.ct;
  return o.dump();
}

// The fields are read one after another, and the first that cannot be read ends the work with its
// error.
Result<EncEnvelope> envelope_from_value(const Json& value) {
  auto f = JsonFields::of(value, "an envelope object");
  if (!f) return f.error();
  EncEnvelope e;
  auto v = f->u32("v");
  if (!v) return v.error();
  e.v = *v;
  auto alg = f->text("alg");
  if (!alg) return alg.error();
  e.alg = std::move(*alg);
  auto nonce = f->text("nonce");
  if (!nonce) return nonce.error();
  e.nonce = std::move(*nonce);
  auto ct = f->text("ct");
  if (!ct) return ct.error();
  e.ct = std::move(*ct);
  return e;
}

// Each call draws a fresh random nonce, so sealing the same text twice gives different envelopes.
// Version and algorithm stay at the defaults of EncEnvelope. For 5 bytes of text, the sealed 21
// bytes become 28 base64 characters, and the nonce becomes 16.
Result<std::string> seal_envelope(const WalletKey& key, std::string_view plaintext) {
  std::array<std::uint8_t, kNonceLen> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return err("wallet encryption failed");
  auto sealed = aes256gcm_seal(key.bytes(), nonce,
                               std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
  if (!sealed) return err("wallet encryption failed");
  EncEnvelope e;
  e.nonce = base64_encode(std::span<const std::uint8_t>(nonce));
  e.ct = base64_encode(std::span<const std::uint8_t>(*sealed));
  return envelope_to_json(e);
}

Result<std::string> open_envelope(const WalletKey& key, const EncEnvelope& envelope) {
  auto nonce = base64_decode(trim_unicode(envelope.nonce));
  if (!nonce) return nonce.error();
  auto ct = base64_decode(trim_unicode(envelope.ct));
  if (!ct) return ct.error();
  // Must come before the fixed-size span below, which requires exactly 12 bytes behind the
  // pointer; a shorter nonce would be read past its end.
  if (nonce->size() != kNonceLen) return err(kDecryptFailed);
  auto plain = aes256gcm_open(key.bytes(), std::span<const std::uint8_t, kNonceLen>(nonce->data(), kNonceLen), *ct);
  if (!plain) return err(kDecryptFailed);
  std::string text(plain->begin(), plain->end());
  // The text now holds its own copy, so the decrypted buffer is wiped before the UTF-8 check can
  // return early.
  wipe(*plain);
  if (auto u = check_utf8(text); !u) {
    wipe(text);
    return u.error();
  }
  return text;
}

}  // namespace corvl
