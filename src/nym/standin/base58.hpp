// Base58 text of byte strings, Bitcoin alphabet.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvl {

std::string base58_encode(std::span<const std::uint8_t> bytes);
// Nothing when the text holds a character outside the alphabet.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

}  // namespace corvl
