// The system credential store: one secret text per entry name under the service com.corvelline.app.
// A store that cannot answer (locked keyring, no Secret Service) is an error, never "no entry".
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvl {

inline constexpr std::string_view kCredentialService = "com.corvelline.app";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text; nullopt when the store says there is no such entry.
  virtual Result<std::optional<std::string>> get(std::string_view entry) = 0;
  // Stores (or replaces) the text. `label` names the entry for people.
  virtual Result<void> set(std::string_view entry, std::string_view label, std::string_view secret) = 0;
};

// The Secret Service (libsecret) on the session bus.
std::shared_ptr<CredentialStore> make_secret_service_store();

// The process-wide store; the Secret Service unless replaced (tests install a memory store).
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

// An in-memory store with fault injection, for tests.
class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override;
  Result<void> set(std::string_view entry, std::string_view label, std::string_view secret) override;

  // Faults: when set, the next calls fail with this text (until cleared).
  void fail_get(std::optional<std::string> text);
  void fail_set(std::optional<std::string> text);
  // Direct access to the entries.
  void put(std::string_view entry, std::string secret);
  void erase(std::string_view entry);
  std::optional<std::string> peek(std::string_view entry) const;
  int gets() const;
  int sets() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> fail_get_, fail_set_;
  int gets_ = 0, sets_ = 0;
};

// Installs a store for the lifetime of the object, then puts the previous one back.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(std::shared_ptr<CredentialStore> s);
  ~ScopedCredentialStore();
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  std::shared_ptr<CredentialStore> previous_;
};

}  // namespace corvl
