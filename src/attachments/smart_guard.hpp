// The on-device entity detector is not built on this platform.
#pragma once

namespace corvl {

// Looks for the detector's model files; on this platform the feature is never available.
bool smart_available();

}  // namespace corvl
