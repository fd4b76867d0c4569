// The state command: account, credit, the relay server's catalogue and announcements, in one reply.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace corvl {

inline constexpr std::uint32_t kModelsReplyBlocks = 16;
inline constexpr std::size_t kServerVersionChars = 32;

// {"v":1,"kind":"models","id":<32 hex digits>}
Json models_request();
// Overwrites the four server-information caches from one successful models reply.
void store_server_info(const Json& models_reply);
// The first `n` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace corvl
