/*
 * Runs a table of URLs through navigation_allowed, with near misses of the origin beside foreign
 * schemes.
 */
#include "desktop/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

TEST(NavigationPolicy, OnlyOurOrigin) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"corvl://app/index.html", true},
      {"corvl://app/", true},
      {"corvl://app", true},
      {"blob:corvl://app/2f1e-44", true},
      {"corvl://app.evil/index.html", false},
      {"corvl://apple/", false},
      {"corvl://other/index.html", false},
      {"file:///etc/passwd", false},
      {"https://example.com/", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"blob:https://example.com/1", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace corvl
