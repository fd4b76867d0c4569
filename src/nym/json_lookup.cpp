/*
 * Walks a JSON value one pointer token at a time. The results point into the document, so they
 * last only as long as it stays alive and unchanged.
 */
#include "nym/json_lookup.hpp"

#include <charconv>
#include <string>

namespace corvl {

const Json* json_at(const Json& j, std::string_view pointer) {
  const Json* cur = &j;
  if (pointer.empty()) return cur;
  if (pointer.front() != '/') return nullptr;
  pointer.remove_prefix(1);
  for (;;) {
    auto slash = pointer.find('/');
    std::string token(pointer.substr(0, slash));
    // Moving past each replaced character keeps "~01" as "~1" instead of decoding it again to "/".
    for (std::size_t i = 0; (i = token.find('~', i)) != std::string::npos; ++i) {
      if (i + 1 >= token.size() || (token[i + 1] != '0' && token[i + 1] != '1')) return nullptr;
      token.replace(i, 2, token[i + 1] == '0' ? "~" : "/");
    }
    if (cur->is_object()) {
      auto it = cur->find(token);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      std::size_t idx = 0;
      // "0" is an index, but "" and "01" are not; from_chars then rejects signs, trailing
      // characters and overflow.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), idx);
      if (ec != std::errc() || p != token.data() + token.size() || idx >= cur->size()) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return cur;
    pointer.remove_prefix(slash + 1);
  }
}

const std::string* json_text_at(const Json& j, std::string_view pointer) {
  const Json* v = json_at(j, pointer);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

}  // namespace corvl
