// The vault commands: file work on the blocking pool, store errors passed through unchanged.
#include "account/data_dir.hpp"
#include "runtime/commands.hpp"
#include "runtime/log.hpp"
#include "vault/failed_saves.hpp"
#include "vault/vault_store.hpp"
#include "vault/vault_writes.hpp"

namespace corvl {

namespace {

// Resolves the data folder, then runs `job(folder)` on the blocking pool.
template <class Job>
Task<Result<Json>> in_data_dir(const CommandContext& ctx, Job job) {
  // Without a data folder the job does not run at all, and the caller gets the folder's error.
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  // The folder and the job move into the callable, so the pool thread works on objects the
  // callable owns.
  co_return co_await run_blocking(ctx.app->runtime(), [dir = std::move(*dir), job = std::move(job)] {
    return job(dir);
  });
}

// in_data_dir for a write: the process does not end while it is under way.
template <class Job>
Task<Result<Json>> writing_in_data_dir(const CommandContext& ctx, Job job) {
  // A named local of the coroutine, so it lives in the frame across the suspension below and is
  // destroyed only when the job's result is back. wait_for_vault_writes, which run calls before
  // the process exits, relies on that.
  VaultWriteUnderWay under_way;
  co_return co_await in_data_dir(ctx, std::move(job));
}

Result<Json> null_or_error(const Result<void>& r) {
  if (!r) return r.error();
  return Json(nullptr);
}

// Runs detached, with the reply already given, so the log is where a failure can still show. The
// pointer is taken by value to keep the app alive until the clearing is over.
Task<void> purge_webdata_detached(std::shared_ptr<AppHandle> app) {
  try {
    auto r = co_await app->purge_webdata();
    if (!r) log_warn(kLogVault, "[vault] clearing the web view data failed: " + r.error_text());
  } catch (const std::exception& e) {
    log_warn(kLogVault, std::string("[vault] clearing the web view data failed: ") + e.what());
  }
}

}  // namespace

Task<Result<Json>> cmd_vault_list(CommandContext ctx, Args) {
  co_return co_await in_data_dir(ctx, [](const std::filesystem::path& dir) -> Result<Json> {
    auto list = list_sessions(dir);
    // One error fails the whole listing; no partial list is returned.
    if (!list) return list.error();
    Json out = Json::array();
    for (const auto& s : *list) out.push_back(summary_to_json(s));
    return out;
  });
}

Task<Result<Json>> cmd_vault_load(CommandContext ctx, Args args) {
  co_return co_await in_data_dir(ctx, [id = args.text("id")](const std::filesystem::path& dir) -> Result<Json> {
    // A failed save is newer than the file, so it wins and the file is not read: with version 1
    // stored and version 2 failed, the page gets version 2.
    if (auto newer = failed_save_of(id)) return std::move(*newer);
    auto record = load_session(dir, id);
    if (!record) return record.error();
    // A missing record is not an error: the outer result is fine, the optional inside is empty,
    // and the page gets null.
    if (!*record) return Json(nullptr);
    return std::move((*record)->session);
  });
}

Task<Result<Json>> cmd_vault_save(CommandContext ctx, Args args) {
  co_return co_await writing_in_data_dir(ctx, [session = args.value("session"), updated = args.opt_whole("updated")](
                                                  const std::filesystem::path& dir) -> Result<Json> {
    // A save held here has not reached save_session yet but already counts as under way, so the
    // end of the process waits for it.
    pass_vault_write_hold();
    auto summary = save_session(dir, session, updated);
    if (!summary) {
      // A refusal because the conversation was deleted is not noted; otherwise vault_load and
      // vault_unsaved would bring the deleted conversation back.
      if (summary.error_text() != kDeletedSessionText) note_failed_save(session, summary.error_text());
      return summary.error();
    }
    forget_failed_save(summary->id);
    return summary_to_json(*summary);
  });
}

// Answers from memory, so it needs neither the data folder nor the pool.
Task<Result<Json>> cmd_vault_unsaved(CommandContext, Args) { co_return failed_saves(); }

Task<Result<Json>> cmd_vault_remove(CommandContext ctx, Args args) {
  co_return co_await writing_in_data_dir(ctx, [id = args.text("id")](const std::filesystem::path& dir) {
    auto removed = remove_session(dir, id);
    // Only after a removal that worked: if it failed, the conversation still exists and its newer
    // form must stay loadable.
    if (removed) forget_failed_save(id);
    return null_or_error(removed);
  });
}

Task<Result<Json>> cmd_pending_load(CommandContext ctx, Args) {
  co_return co_await in_data_dir(ctx, [](const std::filesystem::path& dir) { return load_pending(dir); });
}

Task<Result<Json>> cmd_pending_save(CommandContext ctx, Args args) {
  co_return co_await writing_in_data_dir(ctx, [list = args.value("list")](const std::filesystem::path& dir) {
    return null_or_error(save_pending(dir, list));
  });
}

// Replies at once; the clearing lands on the window's thread a moment later (the page waits for it).
Task<Result<Json>> cmd_vault_purge_webdata(CommandContext ctx, Args) {
  // Spawned rather than awaited, so the reply does not depend on how long the clearing takes or
  // whether it fails.
  asio::co_spawn(ctx.app->runtime().executor(), purge_webdata_detached(ctx.app), asio::detached);
  co_return Json(nullptr);
}

}  // namespace corvl
