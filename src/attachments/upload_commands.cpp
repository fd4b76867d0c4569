/*
 * Builds the upload messages and runs the three upload commands. Begin and single chunk go through
 * send_one: one request, one member of the reply handed back. The pipeline instead takes the
 * exclusive-use lock, builds its chunk messages up front and leaves sending and acknowledgements
 * to transfer_chunks. Both routes resolve the server address from the stored wallet on each call
 * and pass the same timeout, reply block count and page_cancel.
 */
#include "attachments/upload_commands.hpp"

#include "account/data_dir.hpp"
#include "account/random_token.hpp"
#include "runtime/commands.hpp"
#include "nym/chunked_transfer.hpp"
#include "nym/server_address.hpp"
#include "nym/server_request.hpp"
#include "wallet/wallet.hpp"

namespace corvl {

namespace {

Json message_head(const char* kind) {
  Json m = new_server_request(kind);
  return m;
}

Result<std::string> upload_server_address() {
  auto dir = app_data_dir();
  if (!dir) return dir.error();
  return resolve_server_address(load_wallet(*dir));
}

// Takes no exclusive-use lock here, so a single chunk can go out while a pipeline is still waiting
// for that lock. An address that can't be resolved ends the call before anything is sent.
Task<Result<Json>> send_one(Transport& t, Json message, const char* answer_key) {
  auto address = upload_server_address();
  if (!address) co_return address.error();
  auto reply = co_await transport_request(t, *address, std::move(message),
                                          static_cast<std::uint64_t>(t.timing.chunk_transfer_timeout.count()),
                                          kUploadReplyBlocks, /*check_error=*/true, /*drop_client_on_timeout=*/true, {},
                                          nullptr, &t.page_cancel);
  if (!reply) co_return reply.error();
  co_return reply_field(*reply, answer_key);
}

}  // namespace

Json build_upload_begin_message(const std::string& mime_type, std::uint64_t total_bytes) {
  Json m = message_head("upload.begin");
  m["mimeType"] = mime_type;
  m["totalBytes"] = total_bytes;
  return m;
}

Json build_upload_chunk_message(const std::string& upload_id, std::uint64_t seq, const std::string& data) {
  Json m = message_head("upload.chunk");
  m["uploadId"] = upload_id;
  m["seq"] = seq;
  m["data"] = data;
  return m;
}

std::vector<Json> build_upload_chunk_messages(const std::string& upload_id, const std::vector<std::string>& chunks) {
  std::vector<Json> out;
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) out.push_back(build_upload_chunk_message(upload_id, i, chunks[i]));
  return out;
}

Json reply_field(const Json& reply, const char* key) {
  Json out = Json::object();
  // Only an object is searched by key; a reply such as [1,2] goes straight to null.
  auto it = reply.is_object() ? reply.find(key) : reply.end();
  out[key] = (reply.is_object() && it != reply.end()) ? *it : Json(nullptr);
  return out;
}

Task<Result<Json>> cmd_upload_begin(CommandContext ctx, Args args) {
  co_return co_await send_one(*ctx.transport, build_upload_begin_message(args.text("mimeType"), args.whole("totalBytes")),
                              "uploadId");
}

Task<Result<Json>> cmd_upload_chunk(CommandContext ctx, Args args) {
  co_return co_await send_one(*ctx.transport,
                              build_upload_chunk_message(args.text("uploadId"), args.whole("seq"), args.text("data")),
                              "received");
}

Task<Result<Json>> cmd_upload_pipeline(CommandContext ctx, Args args) {
  auto& t = *ctx.transport;
  // The guard lives as long as this coroutine, so the early returns below release the lock too.
  // The address is resolved after the wait, not before it.
  auto exclusive = co_await lock_exclusive_use(t);
  auto address = upload_server_address();
  if (!address) co_return address.error();
  auto chunks = args.texts("chunks");
  // Counted now because the list is emptied before the answer is built.
  const std::uint64_t count = chunks.size();
  auto messages = build_upload_chunk_messages(args.text("uploadId"), chunks);
  // The messages hold their own copies of the texts, so the originals need not stay in memory
  // during the transfer.
  chunks.clear();
  auto done = co_await transfer_chunks(t, *address, std::move(messages),
                                       static_cast<std::uint64_t>(t.timing.chunk_transfer_timeout.count()),
                                       kUploadReplyBlocks, upload_progress_hook(ctx.app), upload_left_hook(ctx.app),
                                       nullptr, &t.page_cancel);
  if (!done) co_return done.error();
  co_return Json{{"uploaded", count}};
}

}  // namespace corvl
