/*
 * Finds a command by name, checks its arguments and runs its body, turning failures into error
 * results. A synchronous body runs and replies on the calling thread before invoke_dispatch
 * returns; an asynchronous one is spawned on the runtime's workers and replies from its completion
 * handler.
 */
#include "runtime/dispatch.hpp"

#include <exception>

namespace corvl {

namespace {

Result<Json> guarded_sync(const Command& c, CommandContext& ctx, const Json& raw) {
  auto args = read_args(c.name, c.args, raw);
  if (!args) return args.error();
  try {
    return c.sync(ctx, *args);
  } catch (const std::exception& e) {
    // Only std::exception is turned into a result here; any other thrown type leaves through
    // invoke_dispatch.
    return err(e.what());
  }
}

// Owns its context and JSON because it outlives the dispatching call. The Command is only pointed
// to, so the table must outlive every running command.
Task<Result<Json>> guarded_async(const Command* c, CommandContext ctx, Json raw) {
  auto args = read_args(c->name, c->args, raw);
  if (!args) co_return args.error();
  try {
    co_return co_await c->async(std::move(ctx), std::move(*args));
  } catch (const std::exception& e) {
    co_return err(e.what());
  }
}

}  // namespace

// Exact, case-sensitive match; the pointer refers to the table's own entry.
const Command* find_command(std::string_view name) {
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool invoke_dispatch(CommandContext ctx, std::string_view name, const Json& args, Reply reply) {
  const Command* c = find_command(name);
  if (!c) return false;
  if (c->sync) {
    reply(guarded_sync(*c, ctx, args));
    return true;
  }
  // Must be read before ctx is moved into the coroutine below.
  auto ex = ctx.app->runtime().executor();
  asio::co_spawn(ex, guarded_async(c, std::move(ctx), args),
                 [reply = std::move(reply)](std::exception_ptr e, Result<Json> r) {
                   // Reached by what guarded_async doesn't catch, such as an exception not derived
                   // from std::exception; it still has to produce a reply, or the caller would
                   // wait forever.
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       reply(err(ex.what()));
                     } catch (...) {
                       reply(err("command failed"));
                     }
                     return;
                   }
                   reply(std::move(r));
                 });
  return true;
}

}  // namespace corvl
