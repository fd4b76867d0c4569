// The close of the window while conversations are not stored: the user is told which and why,
// and keeps the window open (to fix the cause and retry) or closes it.
#pragma once
#include <string>
#include <vector>

#include "common/json.hpp"

namespace corvl {

struct UnsavedConversation {
  std::string title;
  std::string why;  // the store's error text of its last save, empty when none was tried
};

// The page's list ([{title, why}]) as sent with "hold-close" and "close"; other entries are dropped.
std::vector<UnsavedConversation> unsaved_from_page(const Json& list);

struct UnsavedMessage {
  std::string heading;
  std::string body;  // one line per conversation (at most ten, then a count), then what to do
};
UnsavedMessage unsaved_message(const std::vector<UnsavedConversation>& unsaved);

}  // namespace corvl
