// The account commands: create, reveal, restore, delete, migrate by QR code, and the local state.
#include "account/account.hpp"
#include "account/data_dir.hpp"
#include "account/qr.hpp"
#include "credit_types/purse.hpp"
#include "runtime/commands.hpp"
#include "nym/server_address.hpp"
#include "wallet/moved_aside.hpp"

namespace corvl {

namespace {

// The exchange rate between coins in a purse and credit units: 3 coins left are 3000 units.
constexpr std::uint64_t kUnitsPerCoin = 1000;

// Compares before adding, so nothing wraps: UINT64_MAX - 1 plus 5 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// The test of `b` comes first because the bound divides by it; with `b` at zero the product is
// simply 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// A loaded wallet that is not the file's content (see Wallet::unread) answers with why.
Result<Wallet> load_readable(const std::filesystem::path& dir) {
  // `load_wallet` hands back a wallet even when reading failed. Without this check, an unreadable
  // file would look like an installation without an account.
  Wallet w = load_wallet(dir);
  if (w.unread) return err(*w.unread);
  return w;
}

// The fresh wallet of an account change: only the connection choices survive.
Wallet reset_wallet(const Wallet& loaded, std::optional<std::string> phrase) {
  // Whatever is not copied here returns to its default: purses, pending records, session index and
  // server alternates. A new field that must survive an account change has to be added to this
  // list.
  Wallet w;
  w.mnemonic = std::move(phrase);
  w.server = loaded.server;
  w.entry_gateway = loaded.entry_gateway;
  return w;
}

// Loads, checks the guard, lets `change` build the new wallet and the reply, stores, replies.
Result<Json> change_account(bool force, const std::function<Result<Json>(Wallet&)>& change) {
  auto dir = app_data_dir();
  if (!dir) return dir.error();
  return update_wallet_with<Json>(*dir, [&](Wallet& w) -> Result<Json> {
    // The guard runs before `change`, so without force a wallet holding e-cash is refused even if
    // the request itself is invalid. An error from here or from `change` leaves the stored file as
    // it was.
    if (holds_ecash(w) && !force) return err(std::string(kHeldCreditText));
    return change(w);
  });
}

Result<Wallet> stored_wallet() {
  auto dir = app_data_dir();
  if (!dir) return dir.error();
  return load_readable(*dir);
}

}  // namespace

void note_unreadable_wallet(Json& reply, const std::filesystem::path& dir, const Wallet& wallet) {
  if (wallet.unread) return;
  auto kept = moved_aside_wallets(dir);
  // With no kept copies the reply gets no "walletUnreadable" key at all, not an empty list.
  if (kept.empty()) return;
  Json paths = Json::array();
  for (const auto& p : kept) paths.push_back(p.string());
  Json note = Json::object();
  note["kept"] = std::move(paths);
  reply["walletUnreadable"] = std::move(note);
}

bool holds_ecash(const Wallet& w) {
  // Purses are counted without decoding them, so a fully spent or undecodable purse also triggers
  // the guard, although it adds 0 to the held sum. A pending withdrawal counts as well.
  return !w.coconut_purses.empty() || w.pending_spend.has_value() || w.pending_withdrawal.has_value();
}

std::uint64_t sum_held_units(const std::vector<std::string>& purses, std::uint64_t start) {
  std::uint64_t total = start;
  for (const auto& text : purses) {
    auto p = purse_from_json(text);
    // A purse text that does not decode is skipped, so one bad entry does not hide the others.
    // Purses with 100 and 10 coins left beside a bad one give 110000.
    if (!p) continue;
    total = saturating_add(total, saturating_mul(purse_remaining(*p), kUnitsPerCoin));
  }
  return total;
}

std::uint64_t held_credit_total() {
  auto dir = app_data_dir();
  if (!dir) return 0;
  // Uses `load_wallet` directly, so an unreadable wallet is no error here; the sum covers whatever
  // purses the returned wallet has.
  return sum_held_units(load_wallet(*dir).coconut_purses, 0);
}

Result<AccountKeys> require_account() {
  auto w = stored_wallet();
  if (!w) return w.error();
  if (!w->mnemonic) return err(std::string(kNoAccountText));
  // The keys are derived anew on each call, so a stored phrase that no longer parses fails here
  // with the phrase error.
  return derive_account_key(*w->mnemonic);
}

Result<Json> cmd_local_state(CommandContext&, const Args&) {
  auto dir = app_data_dir();
  if (!dir) return dir.error();
  auto w = load_readable(*dir);
  if (!w) return w.error();
  // Stays JSON null when no phrase is stored, so the "account" key is present either way. A stored
  // phrase that fails to derive fails the whole command instead.
  Json account = nullptr;
  if (w->mnemonic) {
    auto keys = derive_account_key(*w->mnemonic);
    if (!keys) return keys.error();
    account = Json::object();
    account["fingerprint"] = format_short_code(keys->fingerprint);
    account["sessionIndex"] = w->session_index;
  }
  Json reply = Json::object();
  reply["account"] = std::move(account);
  reply["server"] = resolve_server_address(*w);
  reply["held"] = sum_held_units(w->coconut_purses, 0);
  note_unreadable_wallet(reply, *dir, *w);
  return reply;
}

Result<Json> cmd_account_new(CommandContext&, const Args& args) {
  return change_account(args.flag("force"), [](Wallet& w) -> Result<Json> {
    AccountKeys keys = generate_mnemonic();
    // `reset_wallet` reads the old wallet and builds a separate one before the assignment replaces
    // it, so the connection choices are still there to copy.
    w = reset_wallet(w, keys.phrase);
    Json reply = Json::object();
    reply["mnemonic"] = keys.phrase;
    reply["fingerprint"] = format_short_code(keys.fingerprint);
    return reply;
  });
}

Result<Json> cmd_account_restore(CommandContext&, const Args& args) {
  const std::string phrase = args.text("mnemonic");
  return change_account(args.flag("force"), [&](Wallet& w) -> Result<Json> {
    auto keys = derive_account_key(phrase);
    // The phrase is checked before `w` is touched, so a mistyped one costs nothing, even with
    // force.
    if (!keys) return keys.error();
    // Stores the normalised phrase from the derived keys, not the text as typed.
    w = reset_wallet(w, keys->phrase);
    Json reply = Json::object();
    reply["fingerprint"] = format_short_code(keys->fingerprint);
    reply["balance"] = 0;
    return reply;
  });
}

Result<Json> cmd_account_delete(CommandContext&, const Args& args) {
  return change_account(args.flag("force"), [](Wallet& w) -> Result<Json> {
    // The wallet file is not removed but rewritten without a phrase, which keeps the server and
    // entry gateway.
    w = reset_wallet(w, std::nullopt);
    return Json{{"ok", true}};
  });
}

Result<Json> cmd_account_reveal(CommandContext&, const Args&) {
  auto w = stored_wallet();
  if (!w) return w.error();
  if (!w->mnemonic) return err("no account");
  // The phrase is returned without deriving keys from it, so one that no longer parses can still
  // be read out.
  return Json{{"mnemonic", *w->mnemonic}};
}

Result<Json> cmd_account_migrate_qr(CommandContext&, const Args&) {
  auto w = stored_wallet();
  if (!w) return w.error();
  if (!w->mnemonic) return err("no account");
  Json reply = Json::object();
  reply["mnemonic"] = *w->mnemonic;
  // The QR code carries the same text as "mnemonic".
  reply["qr"] = qr_svg(*w->mnemonic);
  return reply;
}

Result<Json> cmd_open_account_security(CommandContext&, const Args&) {
  return err("the native account-security screen is iOS-only");
}

}  // namespace corvl
