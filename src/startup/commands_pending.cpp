// Commands whose subsystems are not built yet answer with a plain refusal.
#include "runtime/commands.hpp"

namespace corvl {

namespace {
Result<Json> not_yet(std::string_view name) { return err(std::string(name) + " is not available yet"); }
}  // namespace

Task<Result<Json>> cmd_chat(CommandContext, Args) { co_return not_yet("chat"); }

}  // namespace corvl
