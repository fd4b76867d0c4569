/*
 * Calls the two redeem commands by name against a sandbox and checks their answers, with one coin
 * worth 1000 units of balance. The tests store freshly minted purses, make the call, then look at
 * the answer, the request a relay received or the wallet file. The redeem answer includes held
 * credit in its balance, while coconut_redeem answers the session balance alone.
 */
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "credits/redeem_test_support.hpp"

namespace corvl {
namespace {

using namespace testing_support;

class RedeemCommands : public RedeemFixture {
 protected:
  Result<Json> call(std::string_view name, const Json& args = Json::object()) { return call_command(s.app, name, args); }
};

TEST_F(RedeemCommands, RedeemStepsOfOneDollarUntilNothingIsHeld) {
  set_purses({mint(250)});
  // A step moves coins from held to the session, so the sum stays 250000: 100000 + 150000, 200000
  // + 50000, 250000 + 0.
  for (std::uint64_t held : {150000u, 50000u, 0u}) {  // the third step pays only 50 coins
    auto r = call("redeem");
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(r->dump(), Json({{"balance", 250000}, {"held", held}}).dump());
  }
  EXPECT_EQ(call("redeem").error_text(), "no coconut credential — buy credit first");
}

TEST_F(RedeemCommands, RedeemResendsAPendingPaymentWithoutChangingHeld) {
  set_purses({mint(250)});
  s.sb.set_redeem_faults([](auto& f) { f.drop_replies = 1; });
  ASSERT_FALSE(call("redeem").ok());
  auto r = call("redeem");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->dump(), Json({{"balance", 250000}, {"held", 150000}}).dump());
}

TEST_F(RedeemCommands, BalanceAndHeldSaturate) {
  set_purses({mint(250)});
  // Adding the 100000 just paid, and then the 150000 still held, would wrap round without a stop
  // at the maximum.
  s.sb.set_session(session_id(), {UINT64_MAX - 10, 0});
  auto r = call("redeem");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ((*r)["balance"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ((*r)["held"], 150000);
}

TEST_F(RedeemCommands, CoconutRedeemAnswersTheCoinsAskedFor) {
  struct Case {
    Json args;
    std::uint64_t coins, paid;
    std::size_t relay;
  };
  Case cases[] = {
      {Json::object(), 100, 100, 0},
      {{{"server", nullptr}, {"coins", nullptr}}, 100, 100, 0},
      {{{"server", "  "}}, 100, 100, 0},
      {{{"coins", 500}}, 500, 300, 0},  // one purse of 300 coins: never combined
      {{{"server", " " + s.relay(2) + " "}, {"coins", 7}}, 7, 7, 2},
  };
  // The session carries over between cases, so the balances run 100000, 200000, 300000, 600000 and
  // 607000, the last although relay 2 was paid.
  std::uint64_t balance = 0;
  for (auto& c : cases) {
    set_purses({mint(300), mint(300)});
    auto r = call("coconut_redeem", c.args);
    ASSERT_TRUE(r.ok()) << c.args.dump() << ": " << r.error_text();
    balance += c.paid * 1000;
    EXPECT_EQ(r->dump(), Json({{"ok", true}, {"coins", c.coins}, {"balance", balance}}).dump()) << c.args.dump();
    EXPECT_EQ(request_record("redeem").relay, c.relay) << c.args.dump();
  }
}

TEST_F(RedeemCommands, CoconutRedeemRefusesABadAddressOrArgumentBeforeAnySpend) {
  set_purses({mint(100)});
  // redeem_credential parses the address only after its write-ahead, so unchanged bytes show that
  // the command itself refuses earlier.
  const std::string before = read_bytes(dir / "wallet.json");
  for (const Json& args : {Json{{"server", "x"}}, Json{{"coins", -1}}, Json{{"coins", "5"}}, Json{{"server", 5}}}) {
    auto r = call("coconut_redeem", args);
    ASSERT_FALSE(r.ok()) << args.dump();
    if (args.contains("server") && args["server"].is_string())
      EXPECT_TRUE(r.error_text().starts_with("invalid corvl-server address: ")) << r.error_text();
  }
  EXPECT_EQ(read_bytes(dir / "wallet.json"), before);
  EXPECT_EQ(count("redeem"), 0u);
}

}  // namespace
}  // namespace corvl
