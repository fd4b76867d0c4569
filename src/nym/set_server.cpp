// The set_server command: store or clear the relay-server address, then check it.
#include <algorithm>

#include "account/data_dir.hpp"
#include "common/unicode_text.hpp"
#include "nym/server_info.hpp"
#include "runtime/commands.hpp"
#include "nym/route_check.hpp"
#include "nym/server_address.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

Task<Result<Json>> cmd_set_server(CommandContext ctx, Args args) {
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  const std::string address(trim_unicode(args.text("address")));
  if (!address.empty())
    if (auto valid = parse_server_address(address); !valid) co_return valid.error();
  std::optional<std::string> stored;
  bool other_server = false;
  auto r = update_wallet(*dir, [&](Wallet& w) -> Result<void> {
    const auto before = server_addresses(w, resolve_server_address(w));
    // The other addresses belong to the stored server: another server brings only its own.
    const bool same = !address.empty() && (w.server == address || std::find(w.server_alternates.begin(),
                                                                           w.server_alternates.end(),
                                                                           address) != w.server_alternates.end());
    if (!same) w.server_alternates.clear();
    if (address.empty())
      w.server.reset();
    else
      w.server = address;
    stored = w.server;
    // Requests kept for a replay, and a kept picture download, belong to the server they began on.
    const std::string now = resolve_server_address(w);
    other_server = std::find(before.begin(), before.end(), now) == before.end();
    if (other_server) w.kept_requests.clear();
    return ok();
  });
  if (!r) co_return r.error();
  if (other_server) {
    auto slot = co_await ctx.transport->resume_slot.lock();
    slot->reset();
  }
  co_await forget_server_info(*ctx.transport);
  if (stored) spawn_server_check(ctx.app, ctx.transport);
  Json reply = Json::object();
  reply["server"] = stored ? Json(*stored) : Json(nullptr);
  co_return reply;
}

}  // namespace corvl
