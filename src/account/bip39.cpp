/*
 * Turns entropy into mnemonic phrases and back by treating words as 11-bit indices into one sorted
 * table. Decoding packs the indices into a bit string, splits it into entropy and checksum, and
 * returns the entropy only if SHA-256 confirms the checksum; validation is a decode whose result
 * is wiped. Encoding uses the same layout the other way round. The seed is stretched from the
 * phrase text itself without validating it, so callers check first.
 */
#include "account/bip39.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "wallet/wipe.hpp"

namespace corvl {

namespace {

constexpr std::string_view kWords[2048] = {
#include "bip39_words.inc"
};

// Index of a word, or -1.
int word_index(std::string_view w) {
  // Binary search, so the included list must stay sorted in byte order. The match is exact: a
  // capital letter makes a word unknown.
  auto it = std::lower_bound(std::begin(kWords), std::end(kWords), w);
  if (it == std::end(kWords) || *it != w) return -1;
  return static_cast<int>(it - std::begin(kWords));
}

std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // Running up to and including the end yields an empty word for a trailing blank, as for a
  // leading or doubled one; the word count or the table lookup then rejects the phrase.
  while (i <= s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::span<const std::string_view, 2048> bip39_words() { return std::span<const std::string_view, 2048>(kWords); }

std::vector<std::uint8_t> bip39_entropy(std::string_view phrase) {
  auto words = split_blanks(phrase);
  const std::size_t n = words.size();
  if (n < 12 || n > 24 || n % 3 != 0) return {};
  // Each 33 bits hold 32 of entropy and 1 of checksum: 12 words give 132 bits, split 128 + 4; 24
  // words give 264, split 256 + 8.
  const std::size_t total_bits = n * 11, ent_bits = total_bits * 32 / 33, cs_bits = total_bits - ent_bits;
  std::vector<std::uint8_t> bits((total_bits + 7) / 8, 0);
  for (std::size_t w = 0; w < n; ++w) {
    int idx = word_index(words[w]);
    if (idx < 0) {
      wipe(bits);
      return {};
    }
    for (int b = 0; b < 11; ++b)
      if (idx & (1 << (10 - b))) {
        // Bits are stored highest first: the top bit of the second word is position 11, mask 0x10
        // in byte 1.
        std::size_t pos = w * 11 + b;
        bits[pos / 8] |= static_cast<std::uint8_t>(0x80 >> (pos % 8));
      }
  }
  std::vector<std::uint8_t> entropy(bits.begin(), bits.begin() + ent_bits / 8);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), entropy.size(), digest);
  bool good = true;
  for (std::size_t b = 0; b < cs_bits; ++b) {
    bool want = digest[b / 8] & (0x80 >> (b % 8));
    std::size_t pos = ent_bits + b;
    bool have = bits[pos / 8] & (0x80 >> (pos % 8));
    if (want != have) good = false;
  }
  OPENSSL_cleanse(digest, sizeof digest);
  wipe(bits);
  if (!good) {
    wipe(entropy);
    return {};
  }
  return entropy;
}

bool bip39_valid(std::string_view phrase) {
  auto e = bip39_entropy(phrase);
  bool good = !e.empty();
  wipe(e);
  return good;
}

std::string bip39_phrase(std::span<const std::uint8_t> entropy) {
  const std::size_t ent_bits = entropy.size() * 8, cs_bits = ent_bits / 32, total = ent_bits + cs_bits;
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(entropy.data(), entropy.size(), digest);
  auto bit = [&](std::size_t pos) -> bool {
    if (pos < ent_bits) return entropy[pos / 8] & (0x80 >> (pos % 8));
    pos -= ent_bits;
    return digest[pos / 8] & (0x80 >> (pos % 8));
  };
  std::string out;
  for (std::size_t w = 0; w < total / 11; ++w) {
    int idx = 0;
    for (int b = 0; b < 11; ++b) idx = (idx << 1) | (bit(w * 11 + b) ? 1 : 0);
    if (w) out.push_back(' ');
    out.append(kWords[idx]);
  }
  OPENSSL_cleanse(digest, sizeof digest);
  return out;
}

std::array<std::uint8_t, 64> bip39_seed(std::string_view phrase, std::string_view passphrase) {
  std::string salt = "mnemonic";
  salt.append(passphrase);
  std::array<std::uint8_t, 64> seed{};
  // A failed derivation aborts rather than hand back the all-zero seed.
  if (PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 2048,
                        EVP_sha512(), static_cast<int>(seed.size()), seed.data()) != 1) {
    std::fputs("PBKDF2 failed\n", stderr);
    std::abort();
  }
  wipe(salt);
  return seed;
}

}  // namespace corvl
