// The command dispatcher: 43 named commands, each synchronous (main thread) or asynchronous (runtime).
#pragma once
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/command_args.hpp"
#include "runtime/runtime.hpp"

namespace corvl {

struct Transport;  // the mixnet connection state, owned by the transport subsystem

// What the framework supplies to every command: the application and the one Transport.
struct CommandContext {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Transport> transport;
};

using SyncBody = Result<Json> (*)(CommandContext& ctx, const Args& args);
using AsyncBody = Task<Result<Json>> (*)(CommandContext ctx, Args args);

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  SyncBody sync = nullptr;    // exactly one of the two is set
  AsyncBody async = nullptr;
};

const std::vector<Command>& command_table();
const Command* find_command(std::string_view name);

using Reply = std::function<void(Result<Json>)>;

// Answers `reply` exactly once, on any thread. Returns false for an unknown name
// (then the caller rejects with not_found_text and `reply` is never called).
bool invoke_dispatch(CommandContext ctx, std::string_view name, const Json& args, Reply reply);
std::string not_found_text(std::string_view name);

}  // namespace corvl
