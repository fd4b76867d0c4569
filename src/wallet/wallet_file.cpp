// wallet.json on disk: load (never fails), atomic save, and the process-wide wallet lock.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "common/strict_json.hpp"
#include "runtime/log.hpp"
#include "wallet/atomic_file.hpp"
#include "wallet/credential_store.hpp"
#include "wallet/keychain_state.hpp"
#include "wallet/wallet.hpp"
#include "wallet/wallet_key_cache.hpp"
#include "wallet/wipe.hpp"

namespace corvl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFile = "wallet.json";
constexpr std::string_view kTmp = "wallet.json.tmp";

// The last load of an envelope found no key (its failure was logged).
std::atomic<bool> g_keychain_down{false};

// Missing and Failed lead to opposite results: a missing file is a new wallet that may be written,
// while a failed read leaves content nobody has seen and must block writing.
enum class ReadStatus { Ok, Missing, Failed };

// Reads the whole file; `error` holds the OS text of a failure other than "missing".
ReadStatus read_file(const fs::path& p, std::string& out, std::string& error) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadStatus::Missing;
    error = os_error_text(errno);
    return ReadStatus::Failed;
  }
  out.clear();
  char buf[8192];
  for (;;) {
    // A folder can be opened for reading, so that mistake shows up here as a read error. A short
    // read is normal; the end is a return of 0.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is taken before close, which may change errno.
      error = os_error_text(errno);
      ::close(fd);
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadStatus::Ok;
}

// A clock set before 1970 gives 0 instead of wrapping to a huge number in a backup name.
std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

// Gives an otherwise empty wallet whose unread text makes save_unlocked and update_wallet refuse
// it.
Wallet left_in_place(std::string why) {
  Wallet w;
  w.unread = std::move(why);
  return w;
}

// Moves an unreadable wallet.json aside under a name not yet taken.
Wallet backup_corrupt_wallet(const fs::path& path, const fs::path& dir, const std::string& reason) {
  // The time is read once, so the tries differ in k alone: wallet.corrupt.1700000000.json, then
  // wallet.corrupt.1700000000.1.json, up to .999.json.
  const std::string n = std::to_string(now_seconds());
  for (int k = 0; k < 1000; ++k) {
    std::string name = "wallet.corrupt." + n + (k ? "." + std::to_string(k) : "") + ".json";
    fs::path backup = dir / name;
    auto moved = rename_no_replace(path, backup);
    if (!moved) {
      log_error(kLogWallet, "[wallet] " + path.string() + " is unreadable (" + reason +
                                "); could not back it up (" + moved.error_text() +
                                "), left it in place and will not write over it.");
      return left_in_place("the wallet file " + path.string() + " is unreadable (" + reason +
                           ") and could not be moved aside: " + moved.error_text());
    }
    // Two outcomes are kept apart: an error has already returned above, while a false value means
    // the name is taken and the next k is tried.
    if (!*moved) continue;
    log_error(kLogWallet, "[wallet] " + path.string() + " is unreadable (" + reason + "); backed it up to " +
                              backup.string() + " and did NOT overwrite. If it held credit, recover from that backup.");
    // Leaves unread empty on purpose: the bad file is no longer at its path, so a later save may
    // create a new one there.
    return Wallet{};
  }
  log_error(kLogWallet, "[wallet] " + path.string() + " is unreadable (" + reason +
                            "); no free backup name, left it in place and will not write over it.");
  return left_in_place("the wallet file " + path.string() + " is unreadable (" + reason +
                       ") and could not be moved aside");
}

// The wallet key of the installed credential store, kept after the first lookup that gave one.
// A failure keeps nothing, so the next use asks the store again; another store starts afresh.
struct KeyCache {
  std::mutex mu;
  // Remembers which store gave the key without keeping that store alive.
  std::weak_ptr<CredentialStore> store;
  std::optional<WalletKey> key;
};

KeyCache& key_cache() {
  static KeyCache c;
  return c;
}

// Returns a copy of the kept key. Its callers hold the wallet lock, then c.mu is taken, then the
// lock inside wallet_key; taking them in another order could deadlock.
Result<WalletKey> file_key() {
  auto& c = key_cache();
  auto store = credential_store();
  // Held across the lookup: a second first use waits for the first and takes its key.
  std::lock_guard l(c.mu);
  if (!c.key || c.store.lock() != store) {
    // Dropped before the lookup, so a failing new store does not leave the old store's key behind.
    c.key.reset();
    auto k = wallet_key(kWalletKeyEntry, kWalletKeyLabel);
    if (!k) return k.error();
    c.key.emplace(*k);
    c.store = store;
  }
  return *c.key;
}

// Without this test {} or {"version":1} would read as an empty wallet, as the reader ignores
// unknown keys and needs none, and the next save would replace the file.
bool has_wallet_key(const Json& o) {
  for (const char* k : {"mnemonic", "server", "entry_gateway", "session_index", "coconut_purses", "coconut_purse",
                        "pending_spend", "server_alternates", "pending_withdrawal", "kept_requests"})
    if (o.contains(k)) return true;
  return false;
}

// The caller must hold the wallet lock. Everything that can fail in memory comes before the folder
// is touched, so a record that cannot be written or sealed leaves the disk as it was.
Result<void> save_unlocked(const fs::path& dir, const Wallet& wallet, const WalletKey& key) {
  if (wallet.unread) return err(*wallet.unread);
  auto text = wallet_to_json(wallet);
  if (!text) return text.error();
  auto sealed = seal_envelope(key, *text);
  // Wiped before the result is tested, so the plaintext goes on failure as well.
  wipe(*text);
  if (!sealed) return sealed.error();
  if (auto d = ensure_private_dir(dir); !d) return d;
  return write_file_atomic(dir / kFile, dir / kTmp, *sealed);
}

// The caller must hold the wallet lock. The key is looked up before the file, so a first load
// creates the key even with no wallet.json. After that each way out is a record, an empty wallet
// with the bad file moved aside, or one marked unread with the file in place.
Wallet load_unlocked(const fs::path& dir) {
  auto key = file_key();
  if (key) g_keychain_down = false;
  const fs::path path = dir / kFile;

  std::string bytes, read_error;
  // Declared after bytes and so destroyed before it, on every return below; a legacy file holds
  // its secrets in plain text.
  WipeOnExit bytes_wipe(bytes);
  switch (read_file(path, bytes, read_error)) {
    case ReadStatus::Missing: return Wallet{};
    case ReadStatus::Failed:
      log_error(kLogWallet, "[wallet] " + path.string() + " could not be read (" + read_error +
                                "); left it in place and will not write over it.");
      return left_in_place("the wallet file " + path.string() + " could not be read: " + read_error);
    case ReadStatus::Ok: break;
  }

  auto value = parse_json_strict(bytes);
  if (!value) return backup_corrupt_wallet(path, dir, value.error_text());
  if (!value->is_object()) return backup_corrupt_wallet(path, dir, "not a JSON object: " + json_kind(*value));

  Wallet record;
  bool plaintext = false;
  // "alg" tells the two forms apart, as the record has no such field. An envelope that lost it
  // takes the legacy branch and is moved aside there, having none of the wallet's keys.
  if (value->contains("alg")) {
    const Json& alg = (*value)["alg"];
    if (!alg.is_string() || alg.get_ref<const std::string&>() != "aes-256-gcm")
      return backup_corrupt_wallet(path, dir, "bad envelope: unsupported alg");
    auto env = envelope_from_value(*value);
    if (!env) return backup_corrupt_wallet(path, dir, "bad envelope: " + env.error_text());
    // Tested after the envelope's shape, so a malformed envelope is moved aside even while the
    // keyring is locked, and a well-formed one stays for a later load.
    if (!key) {
      // Once per change: a locked keyring is asked again on every load, every few seconds.
      if (!g_keychain_down.exchange(true))
        log_error(kLogWallet, "[wallet] keychain unavailable — encrypted wallet left untouched on disk");
      return left_in_place(key.error_text());
    }
    auto plain = open_envelope(*key, *env);
    if (!plain) return backup_corrupt_wallet(path, dir, plain.error_text());
    auto w = wallet_from_json(*plain);
    wipe(*plain);
    if (!w) return backup_corrupt_wallet(path, dir, w.error_text());
    record = std::move(*w);
  } else {
    if (!has_wallet_key(*value)) return backup_corrupt_wallet(path, dir, "not a wallet: none of its keys");
    auto w = wallet_from_value(*value);
    if (!w) return backup_corrupt_wallet(path, dir, w.error_text());
    record = std::move(*w);
    plaintext = true;
  }

  // The old single purse goes to the front: "old" with ["a","b"] becomes ["old","a","b"].
  // wallet_to_json does not write coconut_purse, so without this the next save would lose it.
  if (record.coconut_purse) {
    record.coconut_purses.insert(record.coconut_purses.begin(), std::move(*record.coconut_purse));
    record.coconut_purse.reset();
  }
  // With no key, or when the save fails, the record is still returned and the next load tries
  // again.
  if (plaintext && key) {
    if (auto s = save_unlocked(dir, record, *key); s)
      log_info(kLogWallet, "[wallet] migrated a legacy plaintext wallet to encrypted-at-rest");
    else
      log_error(kLogWallet, "[wallet] could not migrate the plaintext wallet to encrypted: " + s.error_text());
  }
  return record;
}

}  // namespace

void forget_wallet_key_for_tests() {
  auto& c = key_cache();
  std::lock_guard l(c.mu);
  c.key.reset();
  c.store.reset();
}

bool keychain_locked_out() { return g_keychain_down.load(); }

// Recursive because update_wallet holds it while calling store_wallet, which locks it again.
std::recursive_mutex& wallet_lock() {
  static std::recursive_mutex mu;
  return mu;
}

Wallet load_wallet(const fs::path& dir) {
  std::lock_guard l(wallet_lock());
  return load_unlocked(dir);
}

Result<void> save_wallet(const fs::path& dir, const Wallet& wallet, const WalletKey& key) {
  std::lock_guard l(wallet_lock());
  return save_unlocked(dir, wallet, key);
}

Result<void> store_wallet(const fs::path& dir, const Wallet& wallet) {
  std::lock_guard l(wallet_lock());
  auto key = file_key();
  if (!key) return key.error();
  return save_unlocked(dir, wallet, *key);
}

// Load and store share one hold of the lock, so no other thread's change falls between them. An
// update_wallet call made inside fn would not block, but the outer store would then write over its
// result.
Result<void> update_wallet(const fs::path& dir, const std::function<Result<void>(Wallet&)>& fn) {
  std::lock_guard l(wallet_lock());
  Wallet w = load_unlocked(dir);
  if (w.unread) return err(*w.unread);
  if (auto r = fn(w); !r) return r;
  return store_wallet(dir, w);
}

}  // namespace corvl
