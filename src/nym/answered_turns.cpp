/*
 * Keeps requests by turn under one mutex, oldest first; taking one also removes it.
 */
#include "nym/answered_turns.hpp"

#include <algorithm>

namespace corvl {

void AnsweredTurns::hold(std::string_view turn, Json request) {
  std::lock_guard l(mu_);
  // Erased before adding, so a turn held again becomes the newest and is dropped last.
  std::erase_if(turns_, [&](const auto& t) { return t.first == turn; });
  turns_.emplace_back(std::string(turn), std::move(request));
  while (turns_.size() > kAnsweredTurnsKept) turns_.pop_front();
}

std::optional<Json> AnsweredTurns::take(std::string_view turn) {
  std::lock_guard l(mu_);
  auto it = std::find_if(turns_.begin(), turns_.end(), [&](const auto& t) { return t.first == turn; });
  if (it == turns_.end()) return std::nullopt;
  Json request = std::move(it->second);
  turns_.erase(it);
  return request;
}

}  // namespace corvl
