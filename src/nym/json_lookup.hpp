// Reads a member by JSON Pointer (RFC 6901) without throwing: nothing when any step is missing.
#pragma once
#include <string_view>

#include "common/json.hpp"

namespace corvl {

const Json* json_at(const Json& j, std::string_view pointer);
// The text at `pointer`, or nothing when it is missing or not a text.
const std::string* json_text_at(const Json& j, std::string_view pointer);

}  // namespace corvl
