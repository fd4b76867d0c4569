/*
 * Turns an account's entitlement on the server into credential books stored in the wallet. One
 * collect saves books left over in memory, finishes an interrupted withdrawal, asks for the
 * entitlement, then withdraws and stores book after book until it is used up. The wallet's
 * pending_withdrawal ties these steps together: keep_in_wallet writes it during a withdrawal, and
 * storing the book clears it. It holds one record, so an old withdrawal must be settled before a
 * new one overwrites it.
 */
#include "credits/collect_command.hpp"

#include "account/account.hpp"
#include "account/data_dir.hpp"
#include "account/random_token.hpp"
#include "credits/kept_books.hpp"
#include "credits/withdrawal.hpp"
#include "runtime/log.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"

namespace corvl {

namespace {

constexpr int kStoreAttempts = 3;
constexpr std::chrono::milliseconds kStoreRetryGap{250};

// Appends one book to a freshly loaded wallet, and drops the withdrawal record it came from in the
// same store, trying again after a short wait when the store fails.
Task<Result<void>> store_book(const std::filesystem::path& dir, const std::string& text) {
  Result<void> stored;
  for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
    if (attempt > 0) {
      // The wait grows with the attempt: 250 ms before the second try and 500 ms before the third.
      asio::steady_timer gap(co_await asio::this_coro::executor, kStoreRetryGap * attempt);
      co_await gap.async_wait(asio::use_awaitable);
    }
    // Adding the book and clearing the record belong in one update. Split in two, a stop between
    // them would leave the book stored and its withdrawal still marked as pending. `text` is
    // copied in, so a further attempt still has it.
    stored = update_wallet(dir, [&](Wallet& w) -> Result<void> {
      w.coconut_purses.push_back(text);
      w.pending_withdrawal.reset();
      return ok();
    });
    if (stored) break;
  }
  co_return stored;
}

KeepWithdrawal keep_in_wallet(const std::filesystem::path& dir) {
  // Captures the path by value, because the callback is used after this function has returned. A
  // failed save is handed back to the withdrawal code that called it.
  return [dir](const Json& record) {
    return update_wallet(dir, [&](Wallet& w) -> Result<void> {
      w.pending_withdrawal = record;
      return ok();
    });
  };
}

// Looks first, so the wallet is not rewritten when there is no record. A failure is logged and not
// returned, which lets the caller report the withdrawal's own outcome; the record then stays for
// the next collect to resume.
void drop_withdrawal_record(const std::filesystem::path& dir) {
  if (!load_wallet(dir).pending_withdrawal) return;
  auto dropped = update_wallet(dir, [](Wallet& w) -> Result<void> {
    w.pending_withdrawal.reset();
    return ok();
  });
  if (!dropped) log_warn(kLogApp, "[coconut] could not drop a failed withdrawal's record: " + dropped.error_text());
}

// Stores a withdrawn book; one that cannot be stored is kept in memory, never dropped.
Task<Result<std::uint64_t>> store_withdrawn(const std::filesystem::path& dir, const Purse& book) {
  // Converts coins to the units the entitlement is counted in: 50 coins make 50000.
  const std::uint64_t units = book.total_coins * 1000;
  auto text = purse_to_json(book);
  // Leaves before any wallet change, so a pending record is not cleared for a book that could not
  // be written out.
  if (!text) co_return text.error();
  auto stored = co_await store_book(dir, *text);
  if (!stored) {
    keep_unstored_book(std::move(*text));
    log_error(kLogApp, "[coconut] could not store a withdrawn " + std::to_string(units) + "-CORVL book (" +
                           stored.error_text() + "); kept it for the next collect or redeem");
    co_return stored.error();
  }
  co_return units;
}

}  // namespace

// A missing, negative, fractional or non-numeric entitlement counts as 0, which makes the collect
// end normally without a new withdrawal.
std::uint64_t entitlement_of(const Json& reply) {
  if (!reply.is_object()) return 0;
  auto it = reply.find("entitlement");
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

Task<Result<Json>> cmd_collect(CommandContext ctx, Args) { co_return co_await collect_entitlement(*ctx.transport); }

Task<Result<Json>> collect_entitlement(Transport& t, std::uint64_t max_books) {
  // Held in a local until the coroutine ends, so it covers each wallet update and server request
  // below, on the error paths too.
  auto exclusive = co_await lock_exclusive_use(t);
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  // Books whose save failed in an earlier call go in first.
  if (auto kept = store_kept_books(*dir); !kept) co_return kept.error();
  const std::string server = resolve_server_address(load_wallet(*dir));
  auto keys = require_account();
  if (!keys) co_return keys.error();
  std::uint64_t collected = 0;

  // A withdrawal that a crash or a lost reply cut short is finished first: its entitlement is
  // already spent on the server.
  if (auto record = load_wallet(*dir).pending_withdrawal) {
    auto done = co_await resume_withdrawal(std::move(*record), *keys, t, keep_in_wallet(*dir));
    if (!done.book) {
      // With keep_record set, the record stays and the next collect tries again. Either way this
      // call stops here, before a new withdrawal could replace the record.
      if (!done.keep_record) drop_withdrawal_record(*dir);
      co_return done.book.error();
    }
    auto units = co_await store_withdrawn(*dir, *done.book);
    if (!units) co_return units.error();
    collected += *units;
    log_info(kLogApp, "[coconut] collected a " + std::to_string(*units) + "-CORVL book (finished after an interruption)");
  }

  std::string nonce = random_token(16);
  Json req = new_server_request("entitlement");
  req["publicKey"] = keys->public_key_pem;
  req["nonce"] = nonce;
  // The signature must be made over the same nonce that the request carries.
  req["sig"] = sign_request(*keys, "entitlement", nonce);
  auto reply = co_await request_boxed(t, server, std::move(req), kCredentialTimeoutMs, kFedReplyBlocks);
  if (!reply) co_return reply.error();

  std::uint64_t entitlement = entitlement_of(*reply);
  if (entitlement > 0) {
    // The server debits at the first withdrawal: before it, the wallet must prove it can be stored.
    auto writable = update_wallet(*dir, [](Wallet&) -> Result<void> { return ok(); });
    if (!writable) co_return writable.error();
  }
  for (std::uint64_t books = 0; entitlement > 0; ++books) {
    // Tested before the withdrawal: with a limit of 2, two books are withdrawn and stored, and the
    // error comes on the third pass if entitlement is left. An entitlement used up exactly at the
    // limit ends the loop without an error.
    if (books == max_books)
      co_return err("the server kept granting credential books (" + std::to_string(books) +
                    " in one collect) — stopped; check for credit again to go on");
    auto done = co_await withdraw_book(server, *keys, t, keep_in_wallet(*dir));
    if (!done.book) {
      if (!done.keep_record) drop_withdrawal_record(*dir);
      // The server may have less left than the local count says; that ends the collect normally
      // with what was gathered. The case is recognised by the wording of the error, so that text
      // must stay in step with this check.
      if (done.book.error_text().find("not enough entitlement") != std::string::npos) break;
      co_return done.book.error();
    }
    auto units = co_await store_withdrawn(*dir, *done.book);
    if (!units) co_return units.error();
    collected += *units;
    // Stops at 0 because the subtraction is unsigned and would wrap: 70000 less a 50000 book
    // leaves 20000, and 30000 less the same book leaves 0.
    entitlement = *units >= entitlement ? 0 : entitlement - *units;
    log_info(kLogApp, "[coconut] collected a " + std::to_string(*units) + "-CORVL book (" + std::to_string(entitlement) +
                          " entitlement left)");
  }
  Json out = Json::object();
  out["collected"] = collected;
  // Read after the last store, so the new books are in the wallet by then.
  out["held"] = held_credit_total();
  co_return out;
}

}  // namespace corvl
