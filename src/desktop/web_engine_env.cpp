#include "desktop/web_engine_env.hpp"

#include <cstdlib>

namespace corvl {

void prepare_web_engine_environment() {
  // The page's start loads about a hundred modules; the engine's module loader and promise code
  // run often enough then to reach its optimizing compiler, whose code and data (about 4 MiB)
  // stay in the web process for the session. Later tiering keeps that for code that stays hot
  // (a long answer's rendering reaches it within a fraction of a second).
  setenv("JSC_thresholdForOptimizeAfterWarmUp", "60000", 0);
}

}  // namespace corvl
