/*
 * Converts between bytes and Base58 text by long-hand change of base, with a digit array kept
 * least significant first and reversed at the end. Leading zero bytes have no numeric weight, so
 * they are counted apart and written as one '1' each; decoding reverses this. For example, the
 * bytes 00 3a (58) become "1" plus "21", that is "121".
 */
#include "nym/standin/base58.hpp"

#include <algorithm>
#include <array>

namespace corvl {

namespace {
constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Maps a character to its digit, with -1 for characters outside the alphabet.
constexpr std::array<int, 128> digit_table() {
  std::array<int, 128> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kDigits = digit_table();
}  // namespace

std::string base58_encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first.
  std::vector<std::uint8_t> digits;
  // A byte needs log 256 / log 58, about 1.37 digits, so 1.38 is enough room.
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    // Multiplies the number so far by 256 and adds the new byte.
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes, least significant first.
  std::vector<std::uint8_t> bytes;
  // A digit carries about 0.7322 bytes, rounded up to 0.733.
  bytes.reserve(text.size() * 733 / 1000 + 1);
  for (std::size_t i = ones; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The range test comes first because the table has just 128 entries.
    if (c >= 128 || kDigits[c] < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(kDigits[c]);
    for (auto& b : bytes) {
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::vector<std::uint8_t> out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

}  // namespace corvl
