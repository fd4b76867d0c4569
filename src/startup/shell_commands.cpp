// The dispatcher's own synchronous commands: cancel_chat, open_external, smart_available.
#include "attachments/smart_guard.hpp"
#include "nym/transport.hpp"
#include "runtime/commands.hpp"

namespace corvl {

// A named turn is cancelled for good: it ends at its next step or wait, and is not sent when it has
// not reached the core yet. Without a turn, the upload under way (and a chat without a turn) stops
// its waits. Neither reaches another action's request (a collect, a redeem, a route check).
Result<Json> cmd_cancel_chat(CommandContext& ctx, const Args& args) {
  if (auto turn = args.opt_text("turn")) ctx.transport->turn_cancels.cancel(*turn);
  else ctx.transport->page_cancel.notify_all();
  return Json(nullptr);
}

Result<Json> cmd_open_external(CommandContext& ctx, const Args& args) {
  auto url = args.text("url");
  if (!url.starts_with("https://") && !url.starts_with("http://")) return err("only http(s) urls are allowed");
  auto r = ctx.app->open_url(url);
  if (!r) return r.error();
  return Json(nullptr);
}

Result<Json> cmd_smart_available(CommandContext& ctx, const Args&) { return Json(smart_available()); }

}  // namespace corvl
