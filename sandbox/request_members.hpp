// Reading the members of a request the relay received.
#pragma once
#include <string>

#include "common/json.hpp"

namespace corvl::sandbox {

// The member's text, or null when it is missing or not a string.
inline const std::string* text_member(const Json& req, const char* name) {
  auto it = req.find(name);
  return it != req.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

inline std::string text_or_empty(const Json& req, const char* name) {
  const std::string* text = text_member(req, name);
  return text ? *text : std::string();
}

}  // namespace corvl::sandbox
