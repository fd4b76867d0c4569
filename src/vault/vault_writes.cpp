/*
 * Keeps a count of running vault writes and a test hold on new ones, both guarded by one mutex and
 * announced through one condition variable. Each waiter rechecks its own condition after a
 * wake-up.
 */
#include "vault/vault_writes.hpp"

#include <condition_variable>
#include <mutex>

namespace corvl {

namespace {

struct Writes {
  std::mutex mu;
  std::condition_variable changed;
  std::size_t under_way = 0;
  bool held = false;
  std::size_t waiting = 0;
};

Writes& writes() {
  static Writes w;
  return w;
}

}  // namespace

VaultWriteUnderWay::VaultWriteUnderWay() {
  auto& w = writes();
  std::lock_guard l(w.mu);
  ++w.under_way;
}

VaultWriteUnderWay::~VaultWriteUnderWay() {
  auto& w = writes();
  std::lock_guard l(w.mu);
  --w.under_way;
  w.changed.notify_all();
}

void wait_for_vault_writes() {
  auto& w = writes();
  std::unique_lock l(w.mu);
  w.changed.wait(l, [&] { return w.under_way == 0; });
}

void pass_vault_write_hold() {
  auto& w = writes();
  std::unique_lock l(w.mu);
  // Raised and lowered under the same lock when no hold is on, so held_vault_writes sees only
  // writes that are really blocked.
  ++w.waiting;
  w.changed.wait(l, [&] { return !w.held; });
  --w.waiting;
}

void hold_vault_writes(bool on) {
  auto& w = writes();
  std::lock_guard l(w.mu);
  w.held = on;
  w.changed.notify_all();
}

std::size_t held_vault_writes() {
  auto& w = writes();
  std::lock_guard l(w.mu);
  return w.waiting;
}

}  // namespace corvl
