/*
 * Compares plain prefixes, without parsing or normalizing the URL.
 */
#include "desktop/navigation_policy.hpp"

#include <string>

namespace corvl {

bool navigation_allowed(std::string_view url) {
  const std::string origin(kAppOrigin);
  if (url == origin || url.starts_with(origin + "/")) return true;
  return url.starts_with("blob:" + origin + "/");
}

}  // namespace corvl
