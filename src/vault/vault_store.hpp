// The conversation vault on disk: <data folder>/vault/<id>.json per conversation and pending.enc
// for the pending-payment list, each sealed with the vault key and replaced atomically.
// Plain blocking functions: callers run them on the blocking pool.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "vault/vault_record.hpp"

namespace corvl {

// 1 to 64 of A-Z, a-z, 0-9, "-" and "_": the name can never leave the vault folder.
bool valid_session_id(std::string_view id);

// <dir>/vault/<id>.json, or "invalid session id".
Result<std::filesystem::path> session_path(const std::filesystem::path& dir, std::string_view id);

// Newest first; unreadable files are logged and skipped. Reads the vault key even when empty.
// The summaries are kept in memory: a file not replaced since the last listing is not read again.
Result<std::vector<SessionSummary>> list_sessions(const std::filesystem::path& dir);
// nullopt when no file exists for the id.
Result<std::optional<Record>> load_session(const std::filesystem::path& dir, std::string_view id);
// `updated` defaults to the current time in Unix milliseconds.
Result<SessionSummary> save_session(const std::filesystem::path& dir, const Json& session,
                                    std::optional<std::uint64_t> updated = std::nullopt);
// A missing file counts as removed. Once removed, the conversation is not stored again in this
// run: a later save_session of its id (one that began before the removal) fails with
// kDeletedSessionText and writes nothing.
Result<void> remove_session(const std::filesystem::path& dir, std::string_view id);
inline constexpr std::string_view kDeletedSessionText = "conversation deleted";

// The stored list, or [] when none is stored.
Result<Json> load_pending(const std::filesystem::path& dir);
// [] removes the stored list; any other value is stored.
Result<void> save_pending(const std::filesystem::path& dir, const Json& list);

// Temporary sibling (last extension replaced by "json.tmp"), flush, rename over `path`. Writers
// that share one temporary name take turns (removals too); a failure leaves the previous file whole.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvl
