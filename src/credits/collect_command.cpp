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

// Appends one book to a freshly loaded wallet, trying again after a short wait when the store fails.
Task<Result<void>> store_book(const std::filesystem::path& dir, const std::string& text) {
  Result<void> stored;
  for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
    if (attempt > 0) {
      asio::steady_timer gap(co_await asio::this_coro::executor, kStoreRetryGap * attempt);
      co_await gap.async_wait(asio::use_awaitable);
    }
    stored = update_wallet(dir, [&](Wallet& w) -> Result<void> {
      w.coconut_purses.push_back(text);
      return ok();
    });
    if (stored) break;
  }
  co_return stored;
}

}  // namespace

std::uint64_t entitlement_of(const Json& reply) {
  if (!reply.is_object()) return 0;
  auto it = reply.find("entitlement");
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return 0;
}

Task<Result<Json>> cmd_collect(CommandContext ctx, Args) {
  Transport& t = *ctx.transport;
  auto exclusive = co_await lock_exclusive_use(t);
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  // Books whose save failed in an earlier call go in first.
  if (auto kept = store_kept_books(*dir); !kept) co_return kept.error();
  const std::string server = resolve_server_address(load_wallet(*dir));
  auto keys = require_account();
  if (!keys) co_return keys.error();

  std::string nonce = random_token(16);
  Json req = new_server_request("entitlement");
  req["publicKey"] = keys->public_key_pem;
  req["nonce"] = nonce;
  req["sig"] = sign_request(*keys, "entitlement", nonce);
  auto reply = co_await request_boxed(t, server, std::move(req), kCredentialTimeoutMs, kFedReplyBlocks);
  if (!reply) co_return reply.error();

  std::uint64_t entitlement = entitlement_of(*reply);
  std::uint64_t collected = 0;
  if (entitlement > 0) {
    // The server debits at the first withdrawal: before it, the wallet must prove it can be stored.
    auto writable = update_wallet(*dir, [](Wallet&) -> Result<void> { return ok(); });
    if (!writable) co_return writable.error();
  }
  while (entitlement > 0) {
    auto book = co_await withdraw_ticketbook(server, *keys, t);
    if (!book) {
      if (book.error_text().find("not enough entitlement") != std::string::npos) break;
      co_return book.error();
    }
    const std::uint64_t units = book->total_coins * 1000;
    auto text = purse_to_json(*book);
    if (!text) co_return text.error();
    // Stored at once: the book exists nowhere else. Not storable: kept in memory, never dropped.
    auto stored = co_await store_book(*dir, *text);
    if (!stored) {
      keep_unstored_book(std::move(*text));
      log_error(kLogApp, "[coconut] could not store a withdrawn " + std::to_string(units) + "-CORVL book (" +
                             stored.error_text() + "); kept it for the next collect or redeem");
      co_return stored.error();
    }
    collected += units;
    entitlement = units >= entitlement ? 0 : entitlement - units;
    log_info(kLogApp, "[coconut] collected a " + std::to_string(units) + "-CORVL book (" + std::to_string(entitlement) +
                          " entitlement left)");
  }
  Json out = Json::object();
  out["collected"] = collected;
  out["held"] = held_credit_total();
  co_return out;
}

}  // namespace corvl
