// The chat request as it goes to the relay server: arguments, the signed body, the reply time-out.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/keys.hpp"
#include "chat/chat_reply.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace corvl {

// The chat command's arguments as the page sends them.
struct ChatArgs {
  std::string model;
  Json messages;
  std::optional<std::uint64_t> max_tokens;
  bool free = false;
  bool live = false;
  bool big_reply = false;  // accepted, not used: every chat request asks for the same reply blocks
  std::optional<std::uint64_t> thinking_budget;
  bool retry = false;
  std::optional<std::string> image_size;
  std::optional<std::string> turn;  // the page's id of the turn, which cancel_chat may name
};

inline constexpr std::uint32_t kChatReplyBlocks = 30;
inline constexpr std::uint64_t kChatTimeoutFloorMs = 120000;
// A catalogue time-out above this is cut to it, so the deadline stays a sane point in time.
inline constexpr std::uint64_t kChatTimeoutCapMs = 24ull * 60 * 60 * 1000;

// The model's "timeoutMs" from the cached catalogue when it is an integer above the floor (at most
// the cap); otherwise `floor_ms`. The first catalogue entry of that model decides.
std::uint64_t chat_timeout_ms(const std::optional<Json>& catalogue, std::string_view model,
                              std::uint64_t floor_ms = kChatTimeoutFloorMs);

// {"model","messages","maxTokens"} in compact form: the text a paid request is signed over.
Result<std::string> chat_body_text(const ChatArgs& args);

// The unsigned request of a free model.
Json free_chat_request(const ChatArgs& args);
// The request signed with the session key over "<session id>:<counter>:<sha256 of the body>".
Result<Json> signed_chat_request(const ChatArgs& args, const SessionKeys& keys, std::uint64_t counter);

// The model, messages, thinking budget and live flag of a request as it was sent.
PricedTurn priced_turn_of(const Json& request);

// The replay slot's key: a kept request is only ever replayed to the server it was signed for.
std::string replay_key(std::string_view server, std::string_view session_id);

}  // namespace corvl
