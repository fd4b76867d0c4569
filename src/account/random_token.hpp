// Random identifiers: request ids and nonces.
#pragma once
#include <cstddef>
#include <string>

namespace corvl {

// n bytes from the operating system's cryptographic random source, as 2n lowercase hex digits.
// The process aborts rather than return weak randomness.
std::string random_token(std::size_t n);

}  // namespace corvl
