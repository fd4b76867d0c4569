// Test support: a private data folder, a memory credential store and an empty vault key cache.
#pragma once
#include <gtest/gtest.h>

#include "vault/vault_key.hpp"
#include "wallet/wallet_test_support.hpp"

namespace corvl::testing_support {

class VaultFixture : public ::testing::Test {
 protected:
  VaultFixture() { forget_vault_key_for_tests(); }
  ~VaultFixture() override { forget_vault_key_for_tests(); }

  std::filesystem::path vault() const { return dir / "vault"; }

  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "com.corvelline.app";
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  ScopedCredentialStore scoped{store};
};

}  // namespace corvl::testing_support
