/*
 * Hands out one shared latch per turn id, whichever comes first, the turn or its cancel. Lookup
 * and insertion happen under one lock, so two threads asking for the same new id get the same
 * latch.
 */
#include "nym/turn_cancels.hpp"

#include <algorithm>

namespace corvl {

std::shared_ptr<CancelLatch> TurnCancels::of(std::string_view turn) {
  std::lock_guard l(mu_);
  auto it = std::find_if(turns_.begin(), turns_.end(), [&](const auto& t) { return t.first == turn; });
  if (it != turns_.end()) return it->second;
  auto latch = std::make_shared<CancelLatch>();
  // Age counts from insertion, as a later lookup doesn't move the entry. With 16 kept, a 17th id
  // pushes out the first, though callers still holding that latch keep it alive.
  turns_.emplace_back(std::string(turn), latch);
  while (turns_.size() > kTurnCancelsKept) turns_.pop_front();
  return latch;
}

// The latch is raised after of() has released mu_.
void TurnCancels::cancel(std::string_view turn) { of(turn)->raise(); }

void TurnCancels::forget(std::string_view turn) {
  std::lock_guard l(mu_);
  std::erase_if(turns_, [&](const auto& t) { return t.first == turn; });
}

std::size_t TurnCancels::kept() const {
  std::lock_guard l(mu_);
  return turns_.size();
}

}  // namespace corvl
