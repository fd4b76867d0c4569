// What a chat turn should fairly cost by the embedded price table, estimated from characters.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace corvl {

inline constexpr double kFairPriceFactor = 1.4;

// The messages as sent and the reply text (empty when the reply has none); `thinking_tokens` (the
// request's thinking budget) are priced like reply text. Nothing when the model is unlisted or any
// message lacks plain text content or carries attachments; then no price check is possible.
std::optional<std::uint64_t> estimate_fair_price(std::string_view model, const Json& messages,
                                                 std::string_view reply_text, std::uint64_t thinking_tokens = 0);

// Unicode scalar values of UTF-8 text.
std::uint64_t count_chars(std::string_view utf8);

}  // namespace corvl
