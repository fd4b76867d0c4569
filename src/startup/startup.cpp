/*
 * Brings the process up in a fixed order and ends it. run makes the memory and stack settings
 * first, because they shape the threads started later, then builds the runtime, the transport, the
 * generated context and the app, which receives app_setup as its hook. A failure on the way prints
 * one message and exits with 101. The normal end is an _exit too, so destructors and exit handlers
 * do not run.
 */
#include "startup/startup.hpp"

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "account/data_dir.hpp"
#include "desktop/desktop_app.hpp"
#include "desktop/web_engine_env.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/version_cell.hpp"
#include "vault/vault_writes.hpp"
#include "nym/connection_commands.hpp"

namespace corvl {

namespace {

constexpr std::size_t kThreadStack = 16777216;
constexpr std::size_t kContextStack = 8388608;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // _exit flushes no stdio buffers, hence the flush by hand before it.
  _exit(101);
}

// Covers threads created after this call without attributes of their own, so run calls it before
// it builds the runtime. If the current defaults cannot be read, they stay as they are.
void set_default_thread_stack(std::size_t bytes) {
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) != 0) return;
  pthread_attr_setstacksize(&attr, bytes);
  pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

// Builds the generated context on its own thread with an 8 MiB stack.
GeneratedContext build_context_on_thread() {
  GeneratedContext out;
  bool done = false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  struct Job {
    GeneratedContext* out;
    bool* done;
  } job{&out, &done};
  pthread_t th;
  int rc = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        // An exception that left a thread's start function would terminate the process. Caught
        // here, it leaves done false, and the caller reports that after the join.
        try {
          *j->out = generated_context();
          *j->done = true;
        } catch (...) {
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread writes to locals of this function, so it must end before they do. The join also
  // makes out and done visible here without an atomic.
  pthread_join(th, nullptr);
  if (!done) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    _exit(101);
  }
  return out;
}

}  // namespace

// The callback shares ownership of the app, and an exception from emit stops here instead of
// reaching the code that reports the phase.
PhaseCallback mixnet_phase_emitter(std::shared_ptr<AppHandle> app) {
  return [app = std::move(app)](std::string_view step, std::string_view detail) {
    Json payload = Json::object();
    payload["step"] = std::string(step);
    payload["detail"] = std::string(detail);
    try {
      app->emit("mixnet-phase", payload);
    } catch (...) {
    }
  };
}

Result<void> app_setup(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<Transport>& transport,
                       const std::string& version) {
  set_app_version(version);
  auto dir = app_data_dir();
  if (!dir) return dir.error();
  if (auto r = init_log(*dir / "logs"); !r) return r.error();
  transport->set_phase_callback(mixnet_phase_emitter(app));
  // Spawned last, once the version, the log and the phase callback are in place for it. Setup
  // returns without waiting for the restore.
  asio::co_spawn(app->runtime().executor(), restore_entry_gateway(app, transport), asio::detached);
  return ok();
}

int run(int argc, char** argv) {
  // Every pool thread that allocates would get a malloc arena of its own, each keeping its freed
  // memory; the threads mostly wait, so two arenas serve them all.
  mallopt(M_ARENA_MAX, 2);
  prepare_web_engine_environment();
  set_default_thread_stack(kThreadStack);
  std::unique_ptr<Runtime> rt;
  try {
    rt = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    fatal(std::string("failed to build the async runtime: ") + e.what());
  }
  auto transport = std::make_shared<Transport>();
  DesktopOptions options = desktop_options(argc, argv);
  GeneratedContext context = build_context_on_thread();
  // Copied before the context is moved away below.
  std::string version = context.identity.version;
  auto app = build_desktop_app(
      std::move(context), *rt, transport,
      [transport, version](const std::shared_ptr<AppHandle>& a) { return app_setup(a, transport, version); },
      options);
  if (!app) fatal("error while running the application: " + app.error_text());
  auto result = (*app)->run();
  if (!result) fatal("Failed to setup app: " + result.error_text());
  // No orderly shutdown: running tasks end with the process, once no vault write is under way.
  wait_for_vault_writes();
  std::fflush(stdout);
  _exit(0);
}

}  // namespace corvl
