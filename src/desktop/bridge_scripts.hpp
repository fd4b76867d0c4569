// Scripts the desktop layer injects at document start into the top frame of our origin.
#pragma once
#include <string_view>

namespace corvl {

// The isolated script world that alone sees the message handler.
inline constexpr const char* kBridgeWorld = "corvl-bridge";
inline constexpr const char* kMessageHandler = "corvl";

// Page world: window.__shell {core.invoke, event.listen, window.startDragging} and
// window.__shellInternals.invoke, talking to the bridge world through DOM events.
extern const char* const kPageBridgeScript;
// Bridge world: forwards calls to the message handler and delivers replies and events.
extern const char* const kWorldBridgeScript;
// Page world, automation only: records securitypolicyviolation events in window.__e2eViolations.
extern const char* const kViolationRecorderScript;
// Bridge world, start-up probe only: reports the page's first paint.
extern const char* const kPaintProbeScript;

}  // namespace corvl
