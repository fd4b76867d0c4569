/*
 * Turns a relay's JSON reply into the shape handed on to the app, and compares what a paid turn
 * was charged with a local estimate. Fields are read through one tolerant lookup, so a missing or
 * mistyped one becomes null instead of throwing. The overcharge check yields an optional warning,
 * which the caller passes to the shaping step, and to_json then writes the result out. Shaping
 * never runs the check itself.
 */
#include "chat/chat_reply.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "account/account.hpp"
#include "credits/fair_price.hpp"
#include "credits/trust_flags.hpp"

namespace corvl {

namespace {

// Returns a reference into obj or to a shared static null, so lookups can be chained without
// checks; obj must outlive the result.
const Json& member(const Json& obj, std::string_view key) {
  static const Json kNull = nullptr;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// A non-negative integer; floats and texts are not.
std::optional<std::uint64_t> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// NaN and negatives fail the first test and give 0; from 2^64 up the cast would be undefined, so
// the value is capped.
std::uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// Shortest decimal form: 4.0 prints as "4", 4.5 as "4.5".
std::string plain_number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

Json to_json(const PriceWarning& w) {
  Json j = Json::object();
  j["kind"] = "overcharge";
  j["charged"] = w.charged;
  j["fairEstimate"] = w.fair_estimate;
  j["factor"] = w.factor;
  return j;
}

Json to_json(const ChatReply& r) {
  Json j = Json::object();
  j["text"] = r.text;
  j["usage"] = r.usage;
  j["balance"] = r.balance;
  j["held"] = r.held;
  j["images"] = r.images;
  j["priceWarning"] = r.price_warning ? to_json(*r.price_warning) : Json(nullptr);
  return j;
}

// Only compares, without flagging anyone. With a factor of 1.5, a fair price of 3 gives ceil(4.5)
// = 5: a charge of 5 passes, while 6 warns if it also reaches kMinFlaggedCharge.
std::optional<PriceWarning> overcharge_warning(std::uint64_t charged, std::uint64_t fair) {
  const std::uint64_t limit = saturating_u64(std::ceil(static_cast<double>(fair) * kOverchargeFactor));
  if (charged < kMinFlaggedCharge || charged <= limit) return std::nullopt;
  return PriceWarning{charged, fair, kOverchargeFactor};
}

std::optional<PriceWarning> check_overcharge(const Json& reply, std::string_view model, const Json& messages,
                                             std::string_view server) {
  return check_overcharge(reply, PricedTurn{std::string(model), messages}, server);
}

// Not a pure check: a warning also flags the server, so call it once per reply. Whatever can't be
// judged, such as a missing charge or estimate, yields no warning.
std::optional<PriceWarning> check_overcharge(const Json& reply, const PricedTurn& turn, std::string_view server) {
  if (turn.live) return std::nullopt;  // search grounding is billed beyond the tokens we can count
  auto charged = as_unsigned(member(member(member(reply, "usage"), "billing"), "priceCorvl"));
  if (!charged) return std::nullopt;
  const Json& images = member(reply, "images");
  if (images.is_array() && !images.empty()) return std::nullopt;  // picture prices are not in the estimate
  const Json& text = member(reply, "text");
  // The thinking allowance: the budget, or less when the usage reports fewer thinking tokens.
  std::uint64_t thinking = turn.thinking_budget;
  // With a budget of 1024, a reported 300 lowers the allowance to 300, but a reported 5000 leaves
  // it at 1024.
  if (auto thought = as_unsigned(member(member(reply, "usage"), "thoughtTokens"))) thinking = std::min(thinking, *thought);
  auto fair = estimate_fair_price(turn.model, turn.messages,
                                  text.is_string() ? text.get_ref<const std::string&>() : "", thinking);
  if (!fair) return std::nullopt;
  auto warning = overcharge_warning(*charged, *fair);
  if (!warning) return std::nullopt;
  flag_dishonest(server, "overcharge: charged " + std::to_string(warning->charged) + " CORVL vs ~" +
                             std::to_string(warning->fair_estimate) + " fair (>" + plain_number(warning->factor) +
                             "×)");
  return warning;
}

ChatReply shape_chat_reply(const Json& reply, std::optional<PriceWarning> warning, std::uint64_t held) {
  ChatReply r;
  r.text = member(reply, "text");
  r.usage = member(reply, "usage");
  const std::uint64_t balance = as_unsigned(member(reply, "balance")).value_or(0);
  r.held = held;
  // Testing against UINT64_MAX - held avoids wrapping: 40 plus 5 held shows 45, and a sum too
  // large stays at the maximum.
  r.balance = balance > UINT64_MAX - held ? UINT64_MAX : balance + held;
  r.images = member(reply, "images");
  r.price_warning = warning;
  return r;
}

ChatReply shape_chat_reply(const Json& reply, std::optional<PriceWarning> warning) {
  return shape_chat_reply(reply, warning, held_credit_total());
}

Json free_chat_answer(const Json& reply) {
  Json j = Json::object();
  j["text"] = member(reply, "text");
  j["usage"] = member(reply, "usage");
  j["images"] = member(reply, "images");
  return j;
}

}  // namespace corvl
