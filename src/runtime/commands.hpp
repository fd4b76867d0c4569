// Bodies of the 43 commands; each is defined in the folder of its subsystem.
#pragma once
#include "runtime/dispatch.hpp"

namespace corvl {

// Asynchronous bodies take context and arguments by value, because the coroutine can suspend and
// outlive the call that started it, when references would dangle. To fit Command::async the
// signature must match AsyncBody exactly, as that is a plain function pointer.
Task<Result<Json>> cmd_state(CommandContext ctx, Args args);
// Has the SyncBody shape: it finishes before returning, so references are enough. The shape
// doesn't decide where a body runs: this command and the account_* ones below are not among the
// synchronous table entries that dispatch_test.cpp expects.
Result<Json> cmd_local_state(CommandContext& ctx, const Args& args);
Task<Result<Json>> cmd_set_server(CommandContext ctx, Args args);
Result<Json> cmd_account_new(CommandContext& ctx, const Args& args);
Result<Json> cmd_account_reveal(CommandContext& ctx, const Args& args);
// Requires `mnemonic`; a call without it is refused before the body runs.
Result<Json> cmd_account_restore(CommandContext& ctx, const Args& args);
Result<Json> cmd_account_delete(CommandContext& ctx, const Args& args);
Result<Json> cmd_account_migrate_qr(CommandContext& ctx, const Args& args);
Task<Result<Json>> cmd_invoice(CommandContext ctx, Args args);
Task<Result<Json>> cmd_invoice_status(CommandContext ctx, Args args);
Task<Result<Json>> cmd_invoice_cancel(CommandContext ctx, Args args);
Task<Result<Json>> cmd_ocr_scan(CommandContext ctx, Args args);
Task<Result<Json>> cmd_pdf_text(CommandContext ctx, Args args);
Task<Result<Json>> cmd_pdf_ocr(CommandContext ctx, Args args);
Task<Result<Json>> cmd_pdf_pages(CommandContext ctx, Args args);
Task<Result<Json>> cmd_collect(CommandContext ctx, Args args);
// Requires `messages`. `maxTokens` may be left out, but 1.5 or -1 is refused by the argument
// check.
Task<Result<Json>> cmd_chat(CommandContext ctx, Args args);
Task<Result<Json>> cmd_chat_received(CommandContext ctx, Args args);
Task<Result<Json>> cmd_redeem(CommandContext ctx, Args args);
// Synchronous in the table; the dispatch test expects false.
Result<Json> cmd_smart_available(CommandContext& ctx, const Args& args);
// `texts` must hold strings only: ["a", 1] is refused.
Task<Result<Json>> cmd_smart_detect(CommandContext ctx, Args args);
Task<Result<Json>> cmd_coconut_redeem(CommandContext ctx, Args args);
Task<Result<Json>> cmd_mixnet_route(CommandContext ctx, Args args);
Task<Result<Json>> cmd_mixnet_ping(CommandContext ctx, Args args);
// Synchronous in the table, so it runs on the caller's thread without waiting for a free runtime
// worker. Without arguments it answers null.
Result<Json> cmd_cancel_chat(CommandContext& ctx, const Args& args);
Task<Result<Json>> cmd_app_resumed(CommandContext ctx, Args args);
Task<Result<Json>> cmd_list_entry_gateways(CommandContext ctx, Args args);
Task<Result<Json>> cmd_set_entry_gateway(CommandContext ctx, Args args);
// `continuous` is required even when the three times are given.
Task<Result<Json>> cmd_set_mixnet_perf(CommandContext ctx, Args args);
// Expected to match the http(s) prefix exactly, letter case included, and to refuse any other text
// with an error.
Result<Json> cmd_open_external(CommandContext& ctx, const Args& args);
Task<Result<Json>> cmd_save_image(CommandContext ctx, Args args);
// Expected to answer with an error on desktop.
Task<Result<Json>> cmd_share_text(CommandContext ctx, Args args);
Task<Result<Json>> cmd_upload_begin(CommandContext ctx, Args args);
Task<Result<Json>> cmd_upload_chunk(CommandContext ctx, Args args);
Task<Result<Json>> cmd_upload_pipeline(CommandContext ctx, Args args);
Task<Result<Json>> cmd_pick_image(CommandContext ctx, Args args);
Result<Json> cmd_open_account_security(CommandContext& ctx, const Args& args);
Task<Result<Json>> cmd_vault_list(CommandContext ctx, Args args);
Task<Result<Json>> cmd_vault_load(CommandContext ctx, Args args);
Task<Result<Json>> cmd_vault_save(CommandContext ctx, Args args);
Task<Result<Json>> cmd_vault_remove(CommandContext ctx, Args args);
Task<Result<Json>> cmd_vault_unsaved(CommandContext ctx, Args args);
Task<Result<Json>> cmd_vault_purge_webdata(CommandContext ctx, Args args);
Task<Result<Json>> cmd_pending_load(CommandContext ctx, Args args);
Task<Result<Json>> cmd_pending_save(CommandContext ctx, Args args);

}  // namespace corvl
