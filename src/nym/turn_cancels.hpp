// The cancels of chat turns, by the page's turn id. A cancel named before its turn reached the
// core is kept for it, so the turn ends at its first step; the latest kTurnCancelsKept are kept.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/async_mutex.hpp"

namespace corvl {

inline constexpr std::size_t kTurnCancelsKept = 16;

class TurnCancels {
 public:
  // The turn's latch, a new one when the id is not known.
  std::shared_ptr<CancelLatch> of(std::string_view turn);
  // Raises the turn's latch.
  void cancel(std::string_view turn);
  // The turn is over: its id is no longer kept.
  void forget(std::string_view turn);
  std::size_t kept() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<std::string, std::shared_ptr<CancelLatch>>> turns_;
};

}  // namespace corvl
