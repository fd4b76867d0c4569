// Tests of the credential service against the in-process sandbox: an account and a clean
// key cache for each relay address used.
#pragma once
#include <gtest/gtest.h>

#include "account/keys.hpp"
#include "common/json_test_support.hpp"
#include "credits/credential_keys.hpp"
#include "nym/sandbox_test_support.hpp"

namespace corvl::testing_support {

class CredentialFixture : public ::testing::Test {
 protected:
  CredentialFixture() {
    for (std::size_t i = 0; i < s.sb.relay_count(); ++i) forget_cached_keys(s.relay(i));
  }
  ~CredentialFixture() override {
    for (std::size_t i = 0; i < s.sb.relay_count(); ++i) forget_cached_keys(s.relay(i));
  }
  std::uint64_t count(const std::string& kind) {
    auto c = s.sb.counters();
    auto it = c.requests_by_kind.find(kind);
    return it == c.requests_by_kind.end() ? 0 : it->second;
  }
  // Requests of kind "coconut" whose "fed" is a Withdraw.
  std::vector<Json> withdraw_requests() {
    std::vector<Json> out;
    for (auto& r : s.sb.counters().requests) {
      if (r.kind != "coconut") continue;
      Json j = Json::parse(r.raw);
      if (j["fed"].is_object() && j["fed"].contains("Withdraw")) out.push_back(j);
    }
    return out;
  }

  SandboxedApp s;
  AccountKeys account = *derive_account_key(kTestPhrase);
};

}  // namespace corvl::testing_support
