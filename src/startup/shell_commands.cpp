// The dispatcher's own synchronous commands: cancel_chat, open_external, smart_available.
#include "attachments/smart_guard.hpp"
#include "nym/transport.hpp"
#include "runtime/commands.hpp"

namespace corvl {

Result<Json> cmd_cancel_chat(CommandContext& ctx, const Args&) {
  ctx.transport->cancel.notify_all();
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
