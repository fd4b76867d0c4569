/*
 * Encrypts and decrypts whole buffers through OpenSSL's EVP interface. Sealing produces ciphertext
 * and tag in one buffer; opening splits them again and hands out plaintext only after the tag has
 * matched. A failure at any OpenSSL step becomes nullopt, so a caller cannot tell a library error
 * from a bad tag.
 */
#include "wallet/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace corvl {

namespace {
constexpr int kTagLen = 16;
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
}  // namespace

// The caller must not use a nonce twice with the same key: GCM then loses both secrecy and
// integrity, and nothing here can notice it.
std::optional<std::vector<std::uint8_t>> aes256gcm_seal(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> plaintext) {
  // GCM keeps the length of its input, so 5 bytes of plaintext give 21 bytes: ciphertext at 0 to
  // 4, tag at 5 to 20.
  std::vector<std::uint8_t> out(plaintext.size() + kTagLen);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + plaintext.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> aes256gcm_open(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> sealed) {
  if (sealed.size() < static_cast<std::size_t>(kTagLen)) return std::nullopt;
  std::size_t body = sealed.size() - kTagLen;
  std::vector<std::uint8_t> plain(body + 1);  // never empty, so data() is a valid pointer
  std::uint8_t tag[kTagLen];
  std::copy(sealed.begin() + body, sealed.end(), tag);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0, fin = 0;
  // The tag has to be set before the final call, which compares it. By then the update has already
  // written unverified plaintext into the buffer, hence the wipe on failure.
  bool good = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(), static_cast<int>(body)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &fin) == 1;
  if (!good) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(body);
  return plain;
}

}  // namespace corvl
