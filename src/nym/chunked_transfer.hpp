// Many requests under one hold of the client slot: all sent back to back, replies taken in
// any order, the ones that left and stayed unanswered re-sent. The wait ends `timeout_ms` after
// the last progress (the first pass's last departure or a reply), and never later than the
// transfer cap of the timing profile. A transfer that fails with the client kept (a cancel, a
// rejected chunk) withdraws what has not left the client, so the next request goes at once. A raised
// `turn` cancels it like the transport's cancel, before anything is sent when it was raised before.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/asio.hpp"
#include "common/async_mutex.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "runtime/app_handle.hpp"
#include "nym/transport.hpp"

namespace corvl {

inline constexpr const char* kTransferTimedOut = "upload timed out — reconnecting on the next attempt";
inline constexpr const char* kTransferCancelled = "cancelled — Retry resumes the download";

// Called once per accepted reply, before it is stored.
using ReplyHook = std::function<void(const Json& reply)>;
// Called with the number of the first pass's messages that have left the client, as it grows.
using LeftHook = std::function<void(std::uint64_t left)>;

Task<Result<std::map<std::string, Json>>> transfer_chunks(Transport& t, std::string server_address,
                                                          std::vector<Json> chunks, std::uint64_t timeout_ms,
                                                          std::uint32_t surbs, ReplyHook on_reply,
                                                          LeftHook on_left = {}, CancelLatch* turn = nullptr,
                                                          CancelSignal* action = nullptr);

// "upload-progress" with the reply's "received" when that is an unsigned integer.
ReplyHook upload_progress_hook(std::shared_ptr<AppHandle> app);
// "upload-left" with the number of chunks that have left the client.
LeftHook upload_left_hook(std::shared_ptr<AppHandle> app);

// One slot per chunk index of a picture, empty until its chunk arrives, with running counts.
struct PictureChunks {
  std::vector<std::optional<std::string>> slots;
  std::uint64_t filled = 0;  // slots holding a chunk
  std::uint64_t bytes = 0;   // joined length of the stored chunks
  std::uint64_t byte_limit = UINT64_MAX;
  bool over_limit = false;   // a chunk was refused because the picture would pass byte_limit
  explicit PictureChunks(std::vector<std::optional<std::string>> s = {});
};
using ChunkSlots = Locked<PictureChunks>;
// Stores the reply's "data" in slot "seq" and emits "image-progress" {done, total}; a chunk that
// would take the picture past its byte limit is refused and marks it over the limit.
ReplyHook picture_progress_hook(std::shared_ptr<AppHandle> app, std::shared_ptr<ChunkSlots> slots,
                                std::uint64_t done_before, std::uint64_t total);

}  // namespace corvl
