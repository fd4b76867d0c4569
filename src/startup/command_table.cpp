/*
 * Lists the commands the page can call, with the arguments each one takes and the function that
 * answers it. A row holds a name, its argument names and kinds, and two handler slots: the first
 * for a function that returns its Result directly, the second for a coroutine that yields one
 * later. The wallet bodies are plain functions that on_blocking_pool turns into coroutines for the
 * second slot, while the vault commands are coroutines already and move their own file work to the
 * pool.
 */
#include "runtime/commands.hpp"

namespace corvl {

namespace {

// The commands that read the wallet run on the blocking pool: its key may have to come from the
// credential store, which must never hold up the window's thread.
template <SyncBody Body>
Task<Result<Json>> on_blocking_pool(CommandContext ctx, Args args) {
  // ctx and args are by-value parameters, so they live in this coroutine's frame, which stays in
  // place while it is suspended here; that is why the lambda on the pool thread may hold them by
  // reference. Body is a template argument rather than a function parameter, so each wrapped
  // command gets a plain function address that fits the table.
  co_return co_await run_blocking(ctx.app->runtime(), [&ctx, &args] { return Body(ctx, args); });
}

}  // namespace

// In the order the dispatcher compares names.
const std::vector<Command>& command_table() {
  // Built on the first call and kept for the rest of the run. In each row exactly one of the two
  // handler slots is filled and the other is nullptr. The argument names must match the keys the
  // handler asks for: vault_load declares "id" and reads args.text("id"). The kinds decide what is
  // refused: vault_save passes with "updated" missing or null, but not with -1 or "soon", and not
  // without "session".
  static const std::vector<Command> table = {
      {"state", {}, nullptr, &cmd_state},
      {"local_state", {}, nullptr, &on_blocking_pool<&cmd_local_state>},
      {"set_server", {{"address", ArgKind::Text}}, nullptr, &cmd_set_server},
      {"account_new", {{"force", ArgKind::OptBool}}, nullptr, &on_blocking_pool<&cmd_account_new>},
      {"account_reveal", {}, nullptr, &on_blocking_pool<&cmd_account_reveal>},
      {"account_restore", {{"mnemonic", ArgKind::Text}, {"force", ArgKind::OptBool}}, nullptr, &on_blocking_pool<&cmd_account_restore>},
      {"account_delete", {{"force", ArgKind::OptBool}}, nullptr, &on_blocking_pool<&cmd_account_delete>},
      {"account_migrate_qr", {}, nullptr, &on_blocking_pool<&cmd_account_migrate_qr>},
      {"invoice", {{"usd", ArgKind::Whole}, {"method", ArgKind::OptText}, {"testnet", ArgKind::OptBool}}, nullptr, &cmd_invoice},
      {"invoice_status", {{"id", ArgKind::Text}}, nullptr, &cmd_invoice_status},
      {"invoice_cancel", {{"id", ArgKind::Text}}, nullptr, &cmd_invoice_cancel},
      {"ocr_scan", {{"image", ArgKind::Text}}, nullptr, &cmd_ocr_scan},
      {"pdf_text", {{"image", ArgKind::Text}}, nullptr, &cmd_pdf_text},
      {"pdf_ocr", {{"image", ArgKind::Text}}, nullptr, &cmd_pdf_ocr},
      {"pdf_pages", {{"image", ArgKind::Text}}, nullptr, &cmd_pdf_pages},
      {"collect", {}, nullptr, &cmd_collect},
      {"chat", {{"model", ArgKind::Text}, {"messages", ArgKind::Value}, {"maxTokens", ArgKind::OptWhole}, {"free", ArgKind::OptBool}, {"live", ArgKind::OptBool}, {"bigReply", ArgKind::OptBool}, {"thinkingBudget", ArgKind::OptWhole}, {"retry", ArgKind::OptBool}, {"imageSize", ArgKind::OptText}, {"turn", ArgKind::OptText}}, nullptr, &cmd_chat},
      {"redeem", {}, nullptr, &cmd_redeem},
      {"smart_available", {}, &cmd_smart_available, nullptr},
      {"smart_detect", {{"texts", ArgKind::TextList}, {"labels", ArgKind::TextList}}, nullptr, &cmd_smart_detect},
      {"coconut_redeem", {{"server", ArgKind::OptText}, {"coins", ArgKind::OptWhole}}, nullptr, &cmd_coconut_redeem},
      {"mixnet_route", {}, nullptr, &cmd_mixnet_route},
      {"mixnet_ping", {}, nullptr, &cmd_mixnet_ping},
      {"cancel_chat", {{"turn", ArgKind::OptText}}, &cmd_cancel_chat, nullptr},
      {"chat_received", {{"turn", ArgKind::Text}}, nullptr, &cmd_chat_received},
      {"app_resumed", {{"hiddenMs", ArgKind::Whole}, {"force", ArgKind::OptBool}, {"server", ArgKind::OptBool}}, nullptr, &cmd_app_resumed},
      {"list_entry_gateways", {}, nullptr, &cmd_list_entry_gateways},
      {"set_entry_gateway", {{"id", ArgKind::OptText}}, nullptr, &cmd_set_entry_gateway},
      {"set_mixnet_perf", {{"coverMs", ArgKind::Whole}, {"mixMs", ArgKind::Whole}, {"sendMs", ArgKind::Whole}, {"continuous", ArgKind::Bool}}, nullptr, &cmd_set_mixnet_perf},
      {"open_external", {{"url", ArgKind::Text}}, &cmd_open_external, nullptr},
      {"save_image", {{"data", ArgKind::Text}, {"filename", ArgKind::Text}}, nullptr, &cmd_save_image},
      {"share_text", {{"filename", ArgKind::Text}, {"text", ArgKind::Text}}, nullptr, &cmd_share_text},
      {"upload_begin", {{"mimeType", ArgKind::Text}, {"totalBytes", ArgKind::Whole}}, nullptr, &cmd_upload_begin},
      {"upload_chunk", {{"uploadId", ArgKind::Text}, {"seq", ArgKind::Whole}, {"data", ArgKind::Text}}, nullptr, &cmd_upload_chunk},
      {"upload_pipeline", {{"uploadId", ArgKind::Text}, {"chunks", ArgKind::TextList}}, nullptr, &cmd_upload_pipeline},
      {"pick_image", {{"source", ArgKind::Text}}, nullptr, &cmd_pick_image},
      {"open_account_security", {}, &cmd_open_account_security, nullptr},
      {"vault_list", {}, nullptr, &cmd_vault_list},
      {"vault_load", {{"id", ArgKind::Text}}, nullptr, &cmd_vault_load},
      {"vault_save", {{"session", ArgKind::Value}, {"updated", ArgKind::OptWhole}}, nullptr, &cmd_vault_save},
      {"vault_remove", {{"id", ArgKind::Text}}, nullptr, &cmd_vault_remove},
      {"vault_unsaved", {}, nullptr, &cmd_vault_unsaved},
      {"vault_purge_webdata", {}, nullptr, &cmd_vault_purge_webdata},
      {"pending_load", {}, nullptr, &cmd_pending_load},
      {"pending_save", {{"list", ArgKind::Value}}, nullptr, &cmd_pending_save},
  };
  return table;
}

}  // namespace corvl
