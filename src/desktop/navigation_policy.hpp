// Which top-level and frame navigations the web view may perform: our own origin only.
#pragma once
#include <string_view>

namespace corvl {

inline constexpr std::string_view kAppOrigin = "corvl://app";
inline constexpr std::string_view kStartUrl = "corvl://app/index.html";

// True for URLs of our origin, and for blob URLs it created (downloads of exports).
bool navigation_allowed(std::string_view url);

}  // namespace corvl
