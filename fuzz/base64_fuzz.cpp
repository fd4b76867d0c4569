// Strict base64: a text it decodes is the one canonical encoding of its bytes, and any bytes
// encode to a text that decodes back to them.
#include "common/base64.hpp"
#include <algorithm>

#include "fuzz_support.hpp"

using namespace corvl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  if (auto bytes = base64_decode(text)) {
    fuzz::require(base64_encode(*bytes) == text, "an accepted text is not the canonical encoding");
  } else {
    fuzz::require(!bytes.error_text().empty(), "a refusal without a text");
  }
  auto encoded = base64_encode(std::span<const std::uint8_t>(data, size));
  auto back = base64_decode(encoded);
  fuzz::require(back.ok(), "the decoder refuses an encoding");
  fuzz::require(std::equal(back->begin(), back->end(), data, data + size) && back->size() == size,
                "an encoding decodes to other bytes");
  return 0;
}
