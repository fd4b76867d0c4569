// The redeem commands: held e-cash moved into the relay server's session balance by hand. Neither
// reads the dishonest-server flags.
#include "account/account.hpp"
#include "account/data_dir.hpp"
#include "credits/redeem_credential.hpp"
#include "nym/server_address.hpp"
#include "runtime/commands.hpp"

namespace corvl {

namespace {

// The fixed amount for `cmd_redeem`, and the default for `cmd_coconut_redeem` when no "coins"
// argument is given.
constexpr std::uint64_t kRedeemStepCoins = 100;

// Compares against the room left above `b`, so the test itself cannot overflow: UINT64_MAX - 1
// plus 5 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

// `exclusive` is taken before the wallet is read and lives until the coroutine ends. The held
// total is read after redeeming, then added to the returned balance.
Task<Result<Json>> cmd_redeem(CommandContext ctx, Args) {
  Transport& t = *ctx.transport;
  auto exclusive = co_await lock_exclusive_use(t);
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  const std::string server = resolve_server_address(load_wallet(*dir));
  auto balance = co_await redeem_credential(t, server, kRedeemStepCoins);
  if (!balance) co_return balance.error();
  const std::uint64_t held = held_credit_total();
  Json out = Json::object();
  out["balance"] = saturating_add(*balance, held);
  out["held"] = held;
  co_return out;
}

// Reports the balance from `redeem_credential` alone, without the held credit that `cmd_redeem`
// adds.
Task<Result<Json>> cmd_coconut_redeem(CommandContext ctx, Args args) {
  Transport& t = *ctx.transport;
  auto exclusive = co_await lock_exclusive_use(t);
  auto server = co_await configured_server_address(ctx.app, args.opt_text("server"));
  if (!server) co_return server.error();
  const std::uint64_t coins = args.opt_whole("coins").value_or(kRedeemStepCoins);
  auto balance = co_await redeem_credential(t, *server, coins);
  if (!balance) co_return balance.error();
  Json out = Json::object();
  out["ok"] = true;
  out["coins"] = coins;
  out["balance"] = *balance;
  co_return out;
}

}  // namespace corvl
