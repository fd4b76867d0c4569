/*
 * Converts bytes to base64 text and back, taking three bytes or four symbols at a time through a
 * 24-bit number. Encoding indexes kAlphabet; decoding uses kTable, its inverse, built at compile
 * time. The decoder runs the whole groups first, then the tail, where padding and left-over bits
 * are checked, and returns an error at the first check that fails.
 */
#include "common/base64.hpp"

#include <array>

namespace corvl {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  // Bytes outside the alphabet keep this mark, '=' among them, so padding inside the body is
  // refused as a symbol.
  for (auto& x : t) x = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t offset, unsigned char b) {
  return err("Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // For "foo" n is 0x666f6f; its top six bits are 25, which gives 'Z', and the whole group gives
    // "Zm9v".
    std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t n = in[i] << 16;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kPad);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The last one to four symbols are decoded apart, since only they may hold padding.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;
  // Looked at first so that a stray last byte is the one named: a newline after "Zg==" reports
  // byte 10 at offset 4, not the '=' at offset 2.
  if (rem == 1) {
    unsigned char last = in[len - 1];
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(len - 1, last);
  }
  std::size_t body = len - rem;
  // Holds back the last full group, which may be padded: length 8 gives body 4, as does length 6,
  // and length 4 gives body 0.
  if (rem == 0 && body >= 4) body -= 4;

  std::vector<std::uint8_t> out;
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t m = kTable[in[i + j]];
      if (m == kInvalid) return invalid_symbol(i + j, in[i + j]);
      n = (n << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  std::size_t morsels = 0, pads = 0, first_pad = 0;
  std::uint8_t m4[4] = {0, 0, 0, 0};
  unsigned char last_symbol = 0;
  for (std::size_t k = 0; body + k < len; ++k) {
    unsigned char b = in[body + k];
    if (b == kPad) {
      if (k < 2) return invalid_symbol(body + k, b);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    // A symbol after padding is blamed on the first '=': "Zg=a" reports offset 2.
    if (pads > 0) return invalid_symbol(body + first_pad, kPad);
    std::uint8_t m = kTable[b];
    if (m == kInvalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    m4[morsels++] = m;
  }
  if (len > 0 && morsels < 2) return err("Invalid input length: " + std::to_string(body + morsels));
  if ((pads + morsels) % 4 != 0) return err("Invalid padding");

  std::size_t tail_bytes = morsels * 6 / 8;
  // Aligned to the top of 32 bits, so the tail's bytes come first and unused bits lie below them.
  std::uint32_t n = (std::uint32_t(m4[0]) << 26) | (std::uint32_t(m4[1]) << 20) | (std::uint32_t(m4[2]) << 14) |
                    (std::uint32_t(m4[3]) << 8);
  // "Zh==" holds one byte, so the mask is 0x00ffffff; 'h' is 33, whose lowest bit falls under it,
  // and the text is refused. Empty input has n = 0 and passes with no bytes.
  std::uint32_t mask = tail_bytes >= 4 ? 0 : (~std::uint32_t{0} >> (tail_bytes * 8));
  if ((n & mask) != 0) return err("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                                  std::to_string(body + morsels - 1) + ".");
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  return out;
}

}  // namespace corvl
