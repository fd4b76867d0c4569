// Scripts the desktop layer injects at document start into the top frame of our origin.
#pragma once
#include <string>
#include <string_view>

namespace corvl {

// The isolated script world that alone sees the message handler.
inline constexpr const char* kBridgeWorld = "corvl-bridge";
inline constexpr const char* kMessageHandler = "corvl";

// Page world: window.__shell {core.invoke, event.listen, window.startDragging/holdClose/closeNow} and
// window.__shellInternals.invoke, talking to the bridge world through DOM events.
extern const char* const kPageBridgeScript;
// Bridge world: forwards calls to the message handler and delivers replies and events.
extern const char* const kWorldBridgeScript;
// Page world, automation only: records securitypolicyviolation events in window.__e2eViolations.
extern const char* const kViolationRecorderScript;
// Page world, automation only: window.__corvlLimits {scanMs} from the CORVL_E2E_SCAN_LIMIT_MS
// setting (whole milliseconds, 1 to 86400000), so the tests set the page's own time limits to suit
// the machine; empty when the setting is absent or not such a number.
std::string automation_limits_script(const char* scan_limit_ms);
// Bridge world, start-up probe only: reports the page's first paint.
extern const char* const kPaintProbeScript;

}  // namespace corvl
