/*
 * Picks the base folder from the environment and appends the application's own; an unset, empty or
 * relative XDG_DATA_HOME falls through to HOME.
 */
#include "account/data_dir.hpp"

#include <cstdlib>

namespace corvl {

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return err("unknown path");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "com.corvelline.app";
}

}  // namespace corvl
