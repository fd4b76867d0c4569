/*
 * Refuses by default: each check can only turn a request down, and the origin is judged last.
 */
#include "desktop/permission_policy.hpp"

#include "desktop/navigation_policy.hpp"

namespace corvl {

bool permission_allowed(const PermissionAsk& ask) {
  if (ask.kind != PermissionKind::UserMedia) return false;
  if (!ask.video || ask.audio || ask.display) return false;
  // navigation_allowed accepts blob URLs of our origin, so they must be refused before it is
  // asked.
  if (ask.view_uri.starts_with("blob:")) return false;
  return navigation_allowed(ask.view_uri);
}

}  // namespace corvl
