// Account and session keys derived from the recovery phrase, and request signing (Ed25519).
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvl {

inline constexpr std::string_view kInvalidPhrase =
    "that is not a valid recovery phrase — check the words and their order";

// An Ed25519 signing key (RFC 8032) with its public key. Copies share the key material.
class Ed25519Key {
 public:
  // From the 32-byte secret (the RFC 8032 private key).
  static Ed25519Key from_secret(std::span<const std::uint8_t, 32> secret);
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;
  static bool verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature);

 private:
  std::shared_ptr<void> pkey_;  // EVP_PKEY
  std::array<std::uint8_t, 32> public_key_{};
};

struct AccountKeys {
  std::string phrase;          // the normalised recovery phrase
  std::string public_key_pem;  // 113 characters
  std::string fingerprint;     // lowercase hex SHA-256 of the PEM without its final line feed
  Ed25519Key signing_key;

  AccountKeys() = default;
  AccountKeys(const AccountKeys&) = default;
  AccountKeys(AccountKeys&&) = default;
  AccountKeys& operator=(const AccountKeys&) = default;
  AccountKeys& operator=(AccountKeys&&) = default;
  ~AccountKeys();  // wipes the phrase
};

struct SessionKeys {
  std::string public_key_pem;
  std::string fingerprint;  // the session id towards the server
  Ed25519Key signing_key;
};

// Trimmed, lower-cased (Unicode), words separated by single blanks.
std::string normalise_phrase(std::string_view phrase);

AccountKeys generate_mnemonic();
Result<AccountKeys> derive_account_key(std::string_view phrase);
Result<SessionKeys> derive_session_key(std::string_view phrase, std::uint32_t index);

// "abcd-ef01" from a fingerprint beginning abcdef01.
std::string format_short_code(std::string_view fingerprint);

// Standard base64 of the signature over "<fingerprint>:<purpose>:<nonce>".
std::string sign_request(const AccountKeys& keys, std::string_view purpose, std::string_view nonce);
// Standard base64 of the signature over "<fingerprint>:<n>:<hex sha256 of body>".
std::string sign_request_hashed(const SessionKeys& keys, std::uint64_t n, std::string_view body);

// The RFC 8410 SubjectPublicKeyInfo of an Ed25519 key in PEM (RFC 7468), with a final line feed.
std::string public_key_pem(std::span<const std::uint8_t, 32> public_key);
// Lowercase hex SHA-256 of the PEM text with surrounding white space removed.
std::string pem_fingerprint(std::string_view pem);
std::array<std::uint8_t, 32> sha256_parts(std::initializer_list<std::span<const std::uint8_t>> parts);
std::string sha256_hex(std::string_view data);

}  // namespace corvl
