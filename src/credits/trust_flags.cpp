/*
 * Keeps one process-wide set of server addresses behind a mutex; nothing here removes an entry.
 */
#include "credits/trust_flags.hpp"

#include <mutex>
#include <set>

#include "runtime/log.hpp"

namespace corvl {

namespace {
struct Flags {
  std::mutex m;
  // The transparent comparator lets contains look up a string_view without building a string.
  std::set<std::string, std::less<>> servers;
};
Flags& flags() {
  static Flags f;
  return f;
}
}  // namespace

bool is_flagged_dishonest(std::string_view server) {
  auto& f = flags();
  std::lock_guard lock(f.m);
  return f.servers.contains(server);
}

void flag_dishonest(std::string_view server, std::string_view reason) {
  auto& f = flags();
  std::lock_guard lock(f.m);
  // emplace reports false for an address already present, so later reasons are dropped.
  if (!f.servers.emplace(server).second) return;
  log_error(kLogApp, "[trust] flagged " + std::string(server) + " as dishonest: " + std::string(reason) +
                         " — refusing further money ops to it this run");
}

}  // namespace corvl
