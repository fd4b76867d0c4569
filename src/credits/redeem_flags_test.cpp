// Dishonest-server flags last for the process, so these cases run in a child process of their own.
#include <gtest/gtest.h>

#include "credits/redeem_test_support.hpp"
#include "credits/trust_flags.hpp"
#include "wallet/keyring_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

// Starts this same test program again with only the Child test selected, and names the scenario in
// an environment variable. The result is 0 when the child's checks pass.
int run_scenario(const std::string& name) {
  return run_child({self_exe(), "--gtest_filter=RedeemFlagsScenario.Child"}, {"CORVL_FLAG_SCENARIO=" + name}, {});
}

TEST(RedeemFlags, AValidPaymentRefusedAsInvalidFlagsThatServerOnly) { EXPECT_EQ(run_scenario("refused"), 0); }

TEST(RedeemFlags, TheRedeemCommandsStillPayAFlaggedServer) { EXPECT_EQ(run_scenario("flagged"), 0); }

using RedeemFlagsScenario = RedeemFixture;

// Does the work of both scenarios in the child process. In an ordinary run the variable is unset
// and the test skips itself, so its flags cannot reach other tests.
TEST_F(RedeemFlagsScenario, Child) {
  const char* scenario = std::getenv("CORVL_FLAG_SCENARIO");
  if (!scenario) GTEST_SKIP() << "run by the redeem flag tests";
  set_purses({mint(250)});
  for (std::size_t i = 0; i < s.sb.relay_count(); ++i) ASSERT_FALSE(is_flagged_dishonest(s.relay(i)));

  if (std::string_view(scenario) == "refused") {
    s.sb.set_redeem_faults([](auto& f) { f.refuse_valid = true; });
    const auto before = s.sb.counters().requests.size();
    // Pays relay 1 although the wallet names relay 0, so the flag must follow the server that was
    // paid. The purse was minted under the current key, which is why the refusal counts as
    // dishonest and the credential as valid.
    EXPECT_EQ(redeem(100, 1).error_text(),
              "invalid payment: ZK proof failed — the server rejected a VALID credential and was flagged as dishonest; "
              "your credit is intact, switch servers");
    for (std::size_t i = 0; i < s.sb.relay_count(); ++i) EXPECT_EQ(is_flagged_dishonest(s.relay(i)), i == 1) << i;
    auto requests = s.sb.counters().requests;
    ASSERT_EQ(requests.size(), before + 2);  // the payment, then the key check at the same server
    EXPECT_EQ(requests.back().relay, 1u);
    EXPECT_EQ(Json::parse(requests.back().raw)["fed"], "Keys");
    EXPECT_EQ(requests.back().reply_blocks, 64u);
    Wallet w = load_wallet(dir);
    EXPECT_FALSE(w.pending_spend.has_value());
    ASSERT_EQ(w.coconut_purses.size(), 1u);
    EXPECT_EQ(purse_remaining(*purse_from_json(w.coconut_purses[0])), 150u);  // refused coins stay spent
  } else {
    flag_dishonest(s.relay(0), "a test of the redeem commands");
    ASSERT_TRUE(call_command(s.app, "redeem").ok());
    ASSERT_TRUE(call_command(s.app, "coconut_redeem", Json{{"coins", 10}}).ok());
    // The redeem step pays 100 coins and the second command 10, so 110 * 1000.
    EXPECT_EQ(s.sb.session(session_id())->balance, 110000u);
  }
}

}  // namespace
}  // namespace corvl
