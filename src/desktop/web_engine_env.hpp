// The environment our web processes inherit: set before the first one starts.
#pragma once

namespace corvl {

// Sets the script engine's tuning for our page, leaving any value the user's environment gives.
// Call before any thread starts (it writes the environment).
void prepare_web_engine_environment();

}  // namespace corvl
