// Nym recipient addresses: "<identity>.<encryption key>@<gateway identity>", each key
// the base58 text of 32 bytes. This is the stand-in client library's parser.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvl {

using Key32 = std::array<std::uint8_t, 32>;

struct Recipient {
  Key32 identity{};
  Key32 encryption{};
  Key32 gateway{};
};

// Identity and gateway must be Ed25519 points; the encryption key is any 32 bytes.
Result<Recipient> parse_recipient(std::string_view text);
std::string recipient_text(const Recipient& r);
// Base58 identity text to key; the key must be an Ed25519 point.
Result<Key32> parse_identity_key(std::string_view text);
std::string key_text(const Key32& key);

}  // namespace corvl
