// Shared by the fuzz targets: the input as text, invariant checks, and the nesting bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wallet/wallet.hpp"

namespace corvl::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken invariant stops the run; libFuzzer keeps the input that broke it.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The input after its first byte; when that byte is odd, sealed under `key` first, so the reader
// behind the envelope is reached as well as the envelope's own checks.
inline std::string envelope_input(const WalletKey& key, const std::uint8_t* data, std::size_t size) {
  auto rest = as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) return std::string(rest);
  auto sealed = seal_envelope(key, rest);
  require(sealed.ok(), "sealing failed");
  return *sealed;
}

}  // namespace corvl::fuzz
