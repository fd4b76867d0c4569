// The sandbox relay refuses invoice requests whose signature does not hold or whose nonce repeats.
#include <gtest/gtest.h>

#include "account/keys.hpp"
#include "credits/invoice.hpp"
#include "nym/sandbox_test_support.hpp"
#include "nym/server_request.hpp"

namespace corvl {
namespace {

// Sends one signed 5 USD request in three forms: with the amount raised to 50, untouched, and
// repeated. The raised one goes first with the same nonce, so the success of the second also shows
// that a failed signature leaves the nonce unused.
TEST(SandboxInvoices, SignatureMustCoverTheAmountAndNoncesAreSingleUse) {
  SandboxedApp s;
  auto keys = derive_account_key(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  ASSERT_TRUE(keys);
  auto send = [&](Json req) { return s.run(request_boxed(s.transport(), s.relay(), std::move(req), 5000, 8)); };

  Json good = invoice_create_request(*keys, 5, "btc", false);
  Json raised_more = good;
  raised_more["id"] = std::string(32, 'a');
  raised_more["usd"] = 50;
  EXPECT_EQ(send(raised_more).error_text(), "invalid signature");
  ASSERT_TRUE(send(good).ok());
  Json replay = good;
  // Only the request id differs, and the signature does not cover it, so the refusal must come
  // from the nonce.
  replay["id"] = std::string(32, 'b');
  EXPECT_EQ(send(replay).error_text(), "nonce already used");
  EXPECT_EQ(s.sb.invoices().size(), 1u);
}

}  // namespace
}  // namespace corvl
