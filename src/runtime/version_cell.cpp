/*
 * Keeps one process-wide string that the first caller sets and readers get by reference.
 */
#include "runtime/version_cell.hpp"

#include <atomic>
#include <mutex>

namespace corvl {

namespace {
std::once_flag g_once;
std::string g_version;
std::atomic<bool> g_set{false};
const std::string kUnset = "0.0.0";
}  // namespace

bool set_app_version(std::string version) {
  bool mine = false;
  std::call_once(g_once, [&] {
    g_version = std::move(version);
    // Comes after the assignment: a reader that sees true also sees the finished string.
    g_set.store(true, std::memory_order_release);
    mine = true;
  });
  return mine;
}

const std::string& app_version() { return g_set.load(std::memory_order_acquire) ? g_version : kUnset; }

}  // namespace corvl
