// What the page may be granted: the camera for the QR scanner, to our own origin, video only.
#pragma once
#include <string_view>

namespace corvl {

enum class PermissionKind { UserMedia, Clipboard, Other };

struct PermissionAsk {
  PermissionKind kind = PermissionKind::Other;
  bool audio = false;
  bool video = false;
  bool display = false;      // screen capture
  std::string_view view_uri;  // what the asking view shows
};

// True only for a camera request without microphone or screen from a page of our origin.
// Clipboard reads are refused: copying needs no permission.
bool permission_allowed(const PermissionAsk& ask);

}  // namespace corvl
