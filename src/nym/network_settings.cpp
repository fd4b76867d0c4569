/*
 * Builds the settings from environment variables, treating an empty variable as unset and falling
 * back to the defaults for the two API bases.
 */
#include "nym/network_settings.hpp"

#include <cstdlib>

namespace corvl {

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
std::string base(std::optional<std::string> v, const char* fallback) {
  // Trailing slashes all go: "host/api//" becomes "host/api".
  std::string s = v.value_or(fallback);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

NetworkSettings network_settings() {
  return {base(env("CORVL_DIRECTORY_API"), kDefaultDirectoryApi),
          base(env("CORVL_NODE_STATUS_API"), kDefaultNodeStatusApi), env("CORVL_CA_FILE")};
}

}  // namespace corvl
