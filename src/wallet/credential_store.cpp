/*
 * Holds the one credential store the process uses, in a slot guarded by a mutex, and implements
 * the in-memory store for tests. Callers fetch the store through credential_store, while
 * set_credential_store and ScopedCredentialStore swap what the slot holds.
 */
#include "wallet/credential_store.hpp"

namespace corvl {

namespace {
std::mutex g_store_mu;
std::shared_ptr<CredentialStore>& store_slot() {
  static std::shared_ptr<CredentialStore> s;
  return s;
}
}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard l(g_store_mu);
  auto& s = store_slot();
  // Created on first use, and again after the slot was set to null. Callers get their own shared
  // pointer, so a store they hold outlives a swap.
  if (!s) s = make_secret_service_store();
  return s;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard l(g_store_mu);
  store_slot() = std::move(store);
}

ScopedCredentialStore::ScopedCredentialStore(std::shared_ptr<CredentialStore> s) {
  std::lock_guard l(g_store_mu);
  // The previous store may be null if none was needed yet; putting null back keeps the lazy
  // creation working. Nested scopes must end in reverse order to restore the right store.
  previous_ = std::exchange(store_slot(), std::move(s));
}

ScopedCredentialStore::~ScopedCredentialStore() {
  std::lock_guard l(g_store_mu);
  store_slot() = std::move(previous_);
}

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view entry) {
  std::lock_guard l(mu_);
  // Counted before the fault check, so failed calls are included.
  ++gets_;
  if (fail_get_) return err(*fail_get_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::set(std::string_view entry, std::string_view, std::string_view secret) {
  std::lock_guard l(mu_);
  ++sets_;
  if (fail_set_) return err(*fail_set_);
  entries_[std::string(entry)] = std::string(secret);
  return ok();
}

void MemoryCredentialStore::fail_get(std::optional<std::string> text) {
  std::lock_guard l(mu_);
  fail_get_ = std::move(text);
}

void MemoryCredentialStore::fail_set(std::optional<std::string> text) {
  std::lock_guard l(mu_);
  fail_set_ = std::move(text);
}

// Bypasses the injected faults and the call counters, so a test can prepare entries while set is
// failing.
void MemoryCredentialStore::put(std::string_view entry, std::string secret) {
  std::lock_guard l(mu_);
  entries_[std::string(entry)] = std::move(secret);
}

void MemoryCredentialStore::erase(std::string_view entry) {
  std::lock_guard l(mu_);
  auto it = entries_.find(entry);
  if (it != entries_.end()) entries_.erase(it);
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view entry) const {
  std::lock_guard l(mu_);
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

int MemoryCredentialStore::gets() const {
  std::lock_guard l(mu_);
  return gets_;
}

int MemoryCredentialStore::sets() const {
  std::lock_guard l(mu_);
  return sets_;
}

}  // namespace corvl
