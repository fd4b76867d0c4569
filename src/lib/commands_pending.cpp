// Commands whose subsystems are not built yet answer with a plain refusal.
#include "lib/commands.hpp"

namespace corvl {

namespace {
// The refusal is an ordinary error result, not an exception: "chat" gives "chat is not available
// yet".
Result<Json> not_yet(std::string_view name) { return err(std::string(name) + " is not available yet"); }
}  // namespace

// These commands ignore their context and arguments, so even malformed arguments get the same
// refusal. `co_return` makes each a coroutine, so a caller awaits it like a command that does real
// work. The text passed is the name the caller sees in the error.
Task<Result<Json>> cmd_chat(CommandContext, Args) { co_return not_yet("chat"); }
Task<Result<Json>> cmd_redeem(CommandContext, Args) { co_return not_yet("redeem"); }
Task<Result<Json>> cmd_coconut_redeem(CommandContext, Args) { co_return not_yet("coconut_redeem"); }
Task<Result<Json>> cmd_vault_list(CommandContext, Args) { co_return not_yet("vault_list"); }
Task<Result<Json>> cmd_vault_load(CommandContext, Args) { co_return not_yet("vault_load"); }
Task<Result<Json>> cmd_vault_save(CommandContext, Args) { co_return not_yet("vault_save"); }
Task<Result<Json>> cmd_vault_remove(CommandContext, Args) { co_return not_yet("vault_remove"); }
Task<Result<Json>> cmd_vault_purge_webdata(CommandContext, Args) { co_return not_yet("vault_purge_webdata"); }
Task<Result<Json>> cmd_pending_load(CommandContext, Args) { co_return not_yet("pending_load"); }
Task<Result<Json>> cmd_pending_save(CommandContext, Args) { co_return not_yet("pending_save"); }

}  // namespace corvl
