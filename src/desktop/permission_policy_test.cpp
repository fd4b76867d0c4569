/*
 * Runs permission_allowed over a table of requests. Most rows change one thing from the allowed
 * camera request, such as a flag or the address, so a failure points at the check that broke.
 */
#include "desktop/permission_policy.hpp"

#include <gtest/gtest.h>

namespace corvl {
namespace {

// The flags stand in the order audio, video, display. The blob row uses our own origin, which the
// navigation policy accepts, and must still be refused here. An empty address is refused too.
TEST(PermissionPolicy, CameraOnlyForOurPageAndOnlyVideo) {
  using K = PermissionKind;
  struct Case {
    PermissionAsk ask;
    bool allowed;
  } cases[] = {
      {{K::UserMedia, false, true, false, "corvl://app/index.html"}, true},
      {{K::UserMedia, false, true, false, "corvl://app/"}, true},
      {{K::UserMedia, true, true, false, "corvl://app/index.html"}, false},   // camera with microphone
      {{K::UserMedia, true, false, false, "corvl://app/index.html"}, false},  // microphone
      {{K::UserMedia, false, true, true, "corvl://app/index.html"}, false},   // screen capture
      {{K::UserMedia, false, false, true, "corvl://app/index.html"}, false},
      {{K::UserMedia, false, false, false, "corvl://app/index.html"}, false},
      {{K::UserMedia, false, true, false, "corvl://app.evil/index.html"}, false},
      {{K::UserMedia, false, true, false, "corvl://other/"}, false},
      {{K::UserMedia, false, true, false, "https://example.com/"}, false},
      {{K::UserMedia, false, true, false, "blob:corvl://app/1f2e"}, false},
      {{K::UserMedia, false, true, false, "about:blank"}, false},
      {{K::UserMedia, false, true, false, ""}, false},
      {{K::Clipboard, false, false, false, "corvl://app/index.html"}, false},
      {{K::Other, false, false, false, "corvl://app/index.html"}, false},
  };
  // The message prints the whole request to identify the row; kind is cast because a scoped enum
  // has no stream output of its own.
  for (const auto& c : cases)
    EXPECT_EQ(permission_allowed(c.ask), c.allowed)
        << c.ask.view_uri << " audio=" << c.ask.audio << " video=" << c.ask.video << " display=" << c.ask.display
        << " kind=" << static_cast<int>(c.ask.kind);
}

}  // namespace
}  // namespace corvl
