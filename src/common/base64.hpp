// Strict standard base64 ("+", "/", "=" padding): canonical padding required, no bits left over
// in the last symbol, no white space or other symbols anywhere.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace corvl {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Error texts: "Invalid symbol <byte>, offset <i>.", "Invalid input length: <n>",
// "Invalid last symbol <byte>, offset <i>." and "Invalid padding" (bytes in decimal).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace corvl
