// Conversations whose last save failed, as the page sent them: a page that ended before it could
// save one again hands it to the next page (vault_unsaved), and a load gives this newer form. A
// save of it that lands, or its removal, forgets it. The latest kFailedSavesKept are kept.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace corvl {

inline constexpr std::size_t kFailedSavesKept = 32;

void note_failed_save(const Json& session, std::string why);
void forget_failed_save(std::string_view id);
std::optional<Json> failed_save_of(std::string_view id);
// [{session, why}], oldest first.
Json failed_saves();

}  // namespace corvl
