#include "credits/fair_price.hpp"

#include "credits/price_table.hpp"

namespace corvl {

std::uint64_t count_chars(std::string_view utf8) {
  std::uint64_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;  // every byte but a continuation byte starts a scalar value
  return n;
}

std::optional<std::uint64_t> estimate_fair_price(std::string_view model, const Json& messages,
                                                 std::string_view reply_text, std::uint64_t thinking_tokens) {
  auto table = parse_raw_table(embedded_price_table());
  if (!table) return std::nullopt;
  ModelPrice row = lookup_model_price(*table, model);
  if (row.fallback) return std::nullopt;
  if (!messages.is_array()) return std::nullopt;
  // Every content followed by one line feed, whatever the role.
  std::uint64_t input_chars = 0;
  for (const auto& m : messages) {
    if (!m.is_object()) return std::nullopt;
    // An attached file is billed beyond the text it travels beside.
    if (auto files = m.find("attachments"); files != m.end() && !files->is_null() && !(files->is_array() && files->empty()))
      return std::nullopt;
    auto content = m.find("content");
    if (content == m.end() || !content->is_string()) return std::nullopt;
    input_chars += count_chars(content->get_ref<const std::string&>()) + 1;
  }
  TokenCounts counts;
  counts.input = tokens_from_chars(input_chars);
  const std::uint64_t reply_tokens = tokens_from_chars(count_chars(reply_text));
  counts.text_output = reply_tokens > UINT64_MAX - thinking_tokens ? UINT64_MAX : reply_tokens + thinking_tokens;
  return price_for_usage(row, counts, kFairPriceFactor, 1, /*estimated=*/true).price;
}

}  // namespace corvl
