/*
 * Turns the page's list of unsaved conversations into the text of the warning shown on closing.
 * Entries of the wrong shape are dropped first, so the message is built only from text; an empty
 * title or reason is kept and gets a substitute wording.
 */
#include "desktop/close_guard.hpp"

namespace corvl {

namespace {

constexpr std::size_t kShown = 10;

// The pointer refers into the object and is valid only as long as that lives; null means absent or
// not text.
const std::string* text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::vector<UnsavedConversation> unsaved_from_page(const Json& list) {
  std::vector<UnsavedConversation> out;
  if (!list.is_array()) return out;
  for (const Json& e : list) {
    if (!e.is_object()) continue;
    const std::string* title = text_member(e, "title");
    const std::string* why = text_member(e, "why");
    if (title && why) out.push_back({*title, *why});
  }
  return out;
}

UnsavedMessage unsaved_message(const std::vector<UnsavedConversation>& unsaved) {
  UnsavedMessage m;
  m.heading = unsaved.size() == 1 ? "A conversation is not saved" : std::to_string(unsaved.size()) + " conversations are not saved";
  for (std::size_t i = 0; i < unsaved.size() && i < kShown; ++i) {
    const auto& u = unsaved[i];
    m.body += "“" + (u.title.empty() ? std::string("untitled") : u.title) + "” — " +
              (u.why.empty() ? std::string("not stored yet") : u.why) + "\n";
  }
  // With 12 conversations, ten are listed and this line says "and 2 more".
  if (unsaved.size() > kShown) m.body += "and " + std::to_string(unsaved.size() - kShown) + " more\n";
  const bool one = unsaved.size() == 1;
  m.body += std::string("\nIf the window closes now, ") + (one ? "it is" : "they are") +
            " lost. Keep the window open to fix the cause (for example, free some disk space): " +
            (one ? "it is" : "they are") + " saved again within a minute, and again when you close the window.";
  return m;
}

}  // namespace corvl
