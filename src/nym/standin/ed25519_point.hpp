// Whether 32 bytes are the encoding of a point on the Ed25519 curve.
#pragma once
#include <array>
#include <cstdint>

namespace corvl {

// Decoding as RFC 8032 section 5.1.3: y below p, and x^2 = (y^2 - 1) / (d y^2 + 1)
// has a root (x = 0 only with a clear sign bit).
bool is_ed25519_point(const std::array<std::uint8_t, 32>& encoded);

}  // namespace corvl
