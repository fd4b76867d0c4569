// BIP-39 mnemonics with the English word list: validation, generation and the seed.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvl {

// The 2048 words, in list order.
std::span<const std::string_view, 2048> bip39_words();

// The entropy of a phrase of single-blank-separated words (12, 15, 18, 21 or 24 from the list,
// checksum correct); empty when the phrase is not valid.
std::vector<std::uint8_t> bip39_entropy(std::string_view phrase);
bool bip39_valid(std::string_view phrase);

// The phrase for 16, 20, 24, 28 or 32 bytes of entropy.
std::string bip39_phrase(std::span<const std::uint8_t> entropy);

// PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase. The program always passes "".
std::array<std::uint8_t, 64> bip39_seed(std::string_view phrase, std::string_view passphrase = "");

}  // namespace corvl
