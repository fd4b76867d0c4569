#include "vault/vault_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "runtime/log.hpp"
#include "vault/vault_key.hpp"
#include "wallet/atomic_file.hpp"

namespace corvl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolder = "vault";
constexpr std::string_view kPendingFile = "pending.enc";
constexpr std::size_t kMaxIdLength = 64;

// The temporary sibling of an atomic write: the last extension replaced by "json.tmp", so
// "pending.json" and "pending.enc" share "pending.json.tmp".
fs::path temporary_name(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension(".json.tmp");
  return tmp;
}

// One lock per temporary name, shared by hash: every writer and remover of the files that use
// one temporary name takes turns.
std::mutex& temporary_lock(const fs::path& target) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(temporary_name(target).lexically_normal().string()) % locks.size()];
}

fs::path vault_dir(const fs::path& dir) { return dir / kFolder; }

std::uint64_t now_millis() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000;
}

// What tells one version of a file from another: a write replaces the file by a rename.
struct FileStamp {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st) {
  return {st.st_ino, st.st_size, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
          std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The whole file, nullopt when it does not exist, or the OS error text; `stamp` is the version read.
Result<std::optional<std::string>> read_file(const fs::path& p, FileStamp* stamp = nullptr) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return err(os_error_text(errno));
  }
  if (stamp) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    *stamp = stamp_of(st);
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// The summaries of the conversation files listed before, by path, each with the version it
// was read from: a listing opens only the files written since. Kept for one vault key.
struct SummaryCache {
  std::mutex mu;
  std::optional<WalletKey> key;
  struct Entry {
    FileStamp stamp;
    std::optional<SessionSummary> summary;  // none: the conversation has no string id
  };
  std::map<std::string, Entry, std::less<>> files;
};

SummaryCache& summary_cache() {
  static SummaryCache c;
  return c;
}

// After our own write, under the file's writer lock: the file as written is known, also when a
// coarse clock would not tell it from the version listed before.
void remember_written(const fs::path& path, const WalletKey& key, const SessionSummary& summary) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  auto& cache = summary_cache();
  std::lock_guard l(cache.mu);
  if (cache.key != key) return;
  cache.files[path.string()] = {stamp_of(st), summary};
}

// The conversation files removed in this run. A save that began before the removal may reach
// the file after it; it is refused, so a deleted conversation is never written again. The look
// and the write (or the unlink and the entry) happen under the file's temporary lock.
std::set<std::string>& removed_files() {
  static std::set<std::string> removed;
  return removed;
}
std::mutex& removed_lock() {
  static std::mutex mu;
  return mu;
}
bool was_removed(const fs::path& p) {
  std::lock_guard l(removed_lock());
  return removed_files().contains(p.lexically_normal().string());
}

Result<void> remove_file(const fs::path& p, bool for_good = false) {
  std::lock_guard l(temporary_lock(p));
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
  if (for_good) {
    std::lock_guard r(removed_lock());
    removed_files().insert(p.lexically_normal().string());
  }
  return ok();
}

// write_atomic, then `done` while no other writer can replace the file. A file removed for good
// is not written again.
template <class Done>
Result<void> write_atomic_then(const fs::path& path, std::string_view bytes, Done done) {
  if (!path.has_parent_path()) return err("vault path has no parent");
  if (auto d = ensure_private_dir(path.parent_path()); !d) return d;
  std::lock_guard l(temporary_lock(path));
  if (was_removed(path)) return err(std::string(kDeletedSessionText));
  auto w = write_file_atomic(path, temporary_name(path), bytes);
  if (w) done();
  return w;
}

Result<void> seal_and_write(const fs::path& path, const Record& r) {
  auto key = vault_key();
  if (!key) return key.error();
  auto bytes = encrypt_record(*key, r);
  if (!bytes) return bytes.error();
  return write_atomic(path, *bytes);
}

Result<Record> open_file(std::string_view bytes) {
  auto key = vault_key();
  if (!key) return key.error();
  return read_vault_file(*key, bytes);
}

}  // namespace

bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Result<fs::path> session_path(const fs::path& dir, std::string_view id) {
  if (!valid_session_id(id)) return err("invalid session id");
  return vault_dir(dir) / (std::string(id) + ".json");
}

Result<void> write_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic_then(path, bytes, [] {});
}

Result<std::vector<SessionSummary>> list_sessions(const fs::path& dir) {
  auto key = vault_key();
  if (!key) return key.error();
  std::vector<SessionSummary> out;
  std::error_code ec;
  fs::directory_iterator it(vault_dir(dir), ec);
  if (ec) return out;
  auto& cache = summary_cache();
  std::lock_guard l(cache.mu);
  if (cache.key != *key) {
    cache.files.clear();
    cache.key = *key;
  }
  std::map<std::string, SummaryCache::Entry, std::less<>> seen;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    const std::string name = p.string();
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      auto known = cache.files.find(name);
      if (known != cache.files.end() && known->second.stamp == stamp_of(st)) {
        if (known->second.summary) out.push_back(*known->second.summary);
        seen.insert(cache.files.extract(known));
        continue;
      }
    }
    FileStamp stamp;
    auto bytes = read_file(p, &stamp);
    if (bytes && !*bytes) continue;  // removed since the folder was read
    auto record = bytes ? read_vault_file(*key, **bytes) : Result<Record>(bytes.error());
    if (!record) {
      log_warn(kLogVault, "[vault] skipping unreadable " + p.string() + ": " + record.error_text());
      continue;
    }
    auto summary = session_summary(*record);
    if (summary) out.push_back(*summary);
    seen[name] = {stamp, std::move(summary)};
  }
  cache.files = std::move(seen);  // files gone since the last listing are forgotten
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.updated > b.updated; });
  return out;
}

Result<std::optional<Record>> load_session(const fs::path& dir, std::string_view id) {
  auto path = session_path(dir, id);
  if (!path) return path.error();
  auto bytes = read_file(*path);
  if (!bytes) return bytes.error();
  if (!*bytes) return std::optional<Record>{};
  auto record = open_file(**bytes);
  if (!record) return record.error();
  return std::optional<Record>(std::move(*record));
}

Result<SessionSummary> save_session(const fs::path& dir, const Json& session, std::optional<std::uint64_t> updated) {
  auto id = session.is_object() ? session.find("id") : session.end();
  if (!session.is_object() || id == session.end() || !id->is_string()) return err("session without id");
  auto path = session_path(dir, id->get_ref<const std::string&>());
  if (!path) return path.error();
  Record record{updated.value_or(now_millis()), session};
  auto summary = session_summary(record);
  if (!summary) return err("session without id");
  auto key = vault_key();
  if (!key) return key.error();
  auto bytes = encrypt_record(*key, record);
  if (!bytes) return bytes.error();
  auto w = write_atomic_then(*path, *bytes, [&] { remember_written(*path, *key, *summary); });
  if (!w) return w.error();
  return std::move(*summary);
}

Result<void> remove_session(const fs::path& dir, std::string_view id) {
  auto path = session_path(dir, id);
  if (!path) return path.error();
  return remove_file(*path, true);
}

Result<Json> load_pending(const fs::path& dir) {
  auto bytes = read_file(vault_dir(dir) / kPendingFile);
  if (!bytes) return bytes.error();
  if (!*bytes) return Json::array();
  auto record = open_file(**bytes);
  if (!record) return record.error();
  return std::move(record->session);
}

Result<void> save_pending(const fs::path& dir, const Json& list) {
  const fs::path path = vault_dir(dir) / kPendingFile;
  if (list.is_array() && list.empty()) return remove_file(path);
  return seal_and_write(path, Record{now_millis(), list});
}

}  // namespace corvl
