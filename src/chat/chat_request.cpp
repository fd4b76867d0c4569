/*
 * Builds the chat request in its free and its signed form, and reads back from a finished request
 * what its price depends on. Both forms share add_turn and add_options, and the signed one puts
 * the session fields between them. The signature covers the text from chat_body_text, not the
 * request object itself.
 */
#include "chat/chat_request.hpp"

#include <algorithm>

#include "common/strict_json.hpp"
#include "nym/server_request.hpp"

namespace corvl {

namespace {

// Accepts a non-negative number stored as signed too, since a Json built from a plain int holds it
// that way. A fraction is refused even when its value is whole.
std::optional<std::uint64_t> unsigned_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The keys after "v", "kind" and "id" that both roads share, in request order.
void add_turn(Json& r, const ChatArgs& a) {
  r["model"] = a.model;
  r["messages"] = a.messages;
  r["stream"] = false;
}

void add_options(Json& r, const ChatArgs& a) {
  if (a.max_tokens) r["maxTokens"] = *a.max_tokens;
  if (a.live) r["live"] = true;
  if (a.thinking_budget) r["thinkingBudget"] = *a.thinking_budget;
  if (a.image_size) r["imageSize"] = *a.image_size;
  r["chunkedImages"] = true;
}

}  // namespace

// The catalogue value is measured against kChatTimeoutFloorMs, not against `floor_ms`: with a
// floor of 1200, an entry of 5000 still gives 1200.
std::uint64_t chat_timeout_ms(const std::optional<Json>& catalogue, std::string_view model, std::uint64_t floor_ms) {
  if (!catalogue || !catalogue->is_array()) return floor_ms;
  for (const auto& entry : *catalogue) {
    if (!entry.is_object()) continue;
    auto id = entry.find("model");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != model) continue;
    auto limit = entry.find("timeoutMs");
    if (limit == entry.end()) return floor_ms;
    auto ms = unsigned_of(*limit);
    if (!ms || *ms <= kChatTimeoutFloorMs) return floor_ms;
    return std::min(*ms, kChatTimeoutCapMs);
  }
  return floor_ms;
}

// Key order and the explicit null for maxTokens are part of the signed text; changing either
// changes the hash. Writing throws on text that is not valid UTF-8, and this becomes an error
// result.
Result<std::string> chat_body_text(const ChatArgs& a) {
  Json body = Json::object();
  body["model"] = a.model;
  body["messages"] = a.messages;
  body["maxTokens"] = a.max_tokens ? Json(*a.max_tokens) : Json(nullptr);
  try {
    return body.dump();
  } catch (const std::exception& e) {
    return err(json_writer_text(e));
  }
}

Json free_chat_request(const ChatArgs& a) {
  Json r = new_server_request("chat");
  add_turn(r, a);
  add_options(r, a);
  return r;
}

// The body is written first, so a message that cannot be written fails before anything is signed.
// Of the options, only maxTokens is under the signature.
Result<Json> signed_chat_request(const ChatArgs& a, const SessionKeys& keys, std::uint64_t counter) {
  auto body = chat_body_text(a);
  if (!body) return body.error();
  Json r = new_server_request("chat");
  add_turn(r, a);
  r["sessionId"] = keys.fingerprint;
  r["counter"] = counter;
  r["sig"] = sign_request_hashed(keys, counter, *body);
  r["publicKey"] = keys.public_key_pem;
  add_options(r, a);
  return r;
}

// Fields that are missing or of the wrong type keep their defaults, so a malformed request gives a
// bare turn instead of an exception.
PricedTurn priced_turn_of(const Json& request) {
  PricedTurn turn;
  if (!request.is_object()) return turn;
  if (auto m = request.find("model"); m != request.end() && m->is_string()) turn.model = m->get<std::string>();
  if (auto m = request.find("messages"); m != request.end()) turn.messages = *m;
  if (auto b = request.find("thinkingBudget"); b != request.end()) turn.thinking_budget = unsigned_of(*b).value_or(0);
  if (auto l = request.find("live"); l != request.end()) turn.live = l->is_boolean() && l->get<bool>();
  return turn;
}

std::string replay_key(std::string_view server, std::string_view session_id) {
  return std::string(session_id) + "\n" + std::string(server);
}

}  // namespace corvl
