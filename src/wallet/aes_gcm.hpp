// AES-256-GCM without associated data; the 16-byte tag follows the ciphertext.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvl {

// nullopt when the cipher refuses.
std::optional<std::vector<std::uint8_t>> aes256gcm_seal(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> plaintext);
// nullopt for a wrong key, a changed byte or an input shorter than the tag.
std::optional<std::vector<std::uint8_t>> aes256gcm_open(std::span<const std::uint8_t, 32> key,
                                                        std::span<const std::uint8_t, 12> nonce,
                                                        std::span<const std::uint8_t> sealed);

}  // namespace corvl
