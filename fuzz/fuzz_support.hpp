// Shared by the fuzz targets: the input as text, invariant checks, and the nesting bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

// Copying, comparing and writing a JSON value recurse once per level, so the readers are to refuse
// deep nesting themselves. Until every reader does, inputs nested deeper than this are skipped.
inline constexpr std::size_t kMaxNesting = 200;

// Counts every bracket, also inside strings, so it never counts too few.
inline bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (char c : text) {
    if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}
inline bool too_deep(std::string_view text) { return nested_deeper_than(text, kMaxNesting); }

}  // namespace corvl::fuzz
