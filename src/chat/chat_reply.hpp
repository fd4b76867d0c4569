// The chat command's answer to the page, and the check of the server's charge against the fair price.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace corvl {

inline constexpr double kOverchargeFactor = 4.0;
// A charge below this is never flagged, whatever the estimate.
inline constexpr std::uint64_t kMinFlaggedCharge = 51;

struct PriceWarning {
  std::uint64_t charged = 0;        // credit units
  std::uint64_t fair_estimate = 0;  // credit units
  double factor = kOverchargeFactor;
};

// The paid answer as the page reads it.
struct ChatReply {
  Json text;    // null when the reply has none
  Json usage;   // the server's usage and billing object, passed through
  std::uint64_t balance = 0;  // session balance after the turn plus held credit, saturated
  std::uint64_t held = 0;     // credit units in the stored purses
  Json images;  // after the picture download
  std::optional<PriceWarning> price_warning;
};

// {kind "overcharge", charged, fairEstimate, factor}.
Json to_json(const PriceWarning& w);
// {text, usage, balance, held, images, priceWarning}.
Json to_json(const ChatReply& r);

// The warning for a charge above factor × fair, when the charge is large enough to matter.
std::optional<PriceWarning> overcharge_warning(std::uint64_t charged, std::uint64_t fair);

// What the sent request says about the turn's fair price.
struct PricedTurn {
  std::string model;
  Json messages;
  std::uint64_t thinking_budget = 0;  // tokens the model may think, billed at its output rate
  bool live = false;                  // web search, billed by the provider beyond tokens
};

// Compares the reply's /usage/billing/priceCorvl with the fair estimate of the turn; replies with
// pictures and turns with live search are not compared. A warning also flags `server` as dishonest.
std::optional<PriceWarning> check_overcharge(const Json& reply, const PricedTurn& turn, std::string_view server);
std::optional<PriceWarning> check_overcharge(const Json& reply, std::string_view model, const Json& messages,
                                             std::string_view server);

// The paid answer with the held credit read afresh from the wallet.
ChatReply shape_chat_reply(const Json& reply, std::optional<PriceWarning> warning);
ChatReply shape_chat_reply(const Json& reply, std::optional<PriceWarning> warning, std::uint64_t held);

// The free answer: {text, usage, images}.
Json free_chat_answer(const Json& reply);

}  // namespace corvl
