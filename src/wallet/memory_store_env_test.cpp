// Tests outside the private keyring session start with an in-memory credential store, so no
// test reaches the user's Secret Service. Keyring tests (tests/with-keyring.sh) keep the real one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "wallet/credential_store.hpp"

namespace corvl {
namespace {

class MemoryStoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("CORVL_IN_KEYRING")) set_credential_store(std::make_shared<MemoryCredentialStore>());
  }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MemoryStoreEnvironment);

}  // namespace
}  // namespace corvl
