// The kept requests of answered paid turns whose answer the page has not taken yet, by the page's
// turn id: the request stays kept (a Retry replays it unbilled) until the page says it has the
// answer. The latest kAnsweredTurnsKept are held; an older one simply stays kept.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"

namespace corvl {

inline constexpr std::size_t kAnsweredTurnsKept = 16;

class AnsweredTurns {
 public:
  // The turn is answered with this kept request; replaces one held for the same turn.
  void hold(std::string_view turn, Json request);
  // The request of an answered turn whose page took the answer; none when unknown.
  std::optional<Json> take(std::string_view turn);

 private:
  std::mutex mu_;
  std::deque<std::pair<std::string, Json>> turns_;
};

}  // namespace corvl
