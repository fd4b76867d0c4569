// The invoice commands: raise an invoice on the relay server, ask how it stands, cancel it.
#include <limits>

#include "account/account.hpp"
#include "account/data_dir.hpp"
#include "account/random_token.hpp"
#include "credits/invoice.hpp"
#include "runtime/commands.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

constexpr std::uint64_t kInvoiceTimeoutMs = 120000;
constexpr std::uint32_t kInvoiceReplyBlocks = 8;

// One unsigned request naming an invoice; no account needed, the wallet only names the server.
Task<Result<Json>> invoice_query(CommandContext ctx, std::string kind, std::string invoice_id) {
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  const std::string server = resolve_server_address(load_wallet(*dir));
  Json request = new_server_request(kind);
  request["invoiceId"] = std::move(invoice_id);
  auto reply = co_await request_boxed(*ctx.transport, server, std::move(request), kInvoiceTimeoutMs, kInvoiceReplyBlocks);
  co_return reply;
}

}  // namespace

Task<Result<Json>> cmd_invoice(CommandContext ctx, Args args) {
  const std::uint64_t usd = args.whole("usd");
  if (usd > std::numeric_limits<std::uint32_t>::max())
    co_return err("invalid args `usd` for command `invoice`: expected a whole number of at most 4294967295");
  auto dir = app_data_dir();
  if (!dir) co_return dir.error();
  Wallet wallet = load_wallet(*dir);
  const std::string server = resolve_server_address(wallet);
  // A wallet file that could not be read says why instead of claiming there is no account.
  if (!wallet.mnemonic) co_return err(wallet.unread ? *wallet.unread : std::string(kNoAccountText));
  auto keys = derive_account_key(*wallet.mnemonic);
  if (!keys) co_return keys.error();
  Json request = invoice_create_request(*keys, static_cast<std::uint32_t>(usd), invoice_method(args.opt_text("method")),
                                        args.flag("testnet"));
  auto reply = co_await request_boxed(*ctx.transport, server, std::move(request), kInvoiceTimeoutMs, kInvoiceReplyBlocks);
  if (!reply) co_return reply.error();
  co_return invoice_from_reply(*reply, card_checkout_domain());
}

Task<Result<Json>> cmd_invoice_status(CommandContext ctx, Args args) {
  auto reply = co_await invoice_query(ctx, "invoice.status", args.text("id"));
  if (!reply) co_return reply.error();
  co_return reply_members(*reply, {"status", "entitlement", "watch"});
}

Task<Result<Json>> cmd_invoice_cancel(CommandContext ctx, Args args) {
  auto reply = co_await invoice_query(ctx, "invoice.cancel", args.text("id"));
  if (!reply) co_return reply.error();
  co_return reply_members(*reply, {"ok"});
}

}  // namespace corvl
