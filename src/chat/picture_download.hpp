// Generated pictures of a chat reply, fetched chunk by chunk over the mixnet. An interrupted
// download is kept in the Transport so that a Retry continues it instead of paying again.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "runtime/app_handle.hpp"
#include "nym/transport.hpp"

namespace corvl {

// One reply's download; also what the resume slot keeps.
struct PictureDownload {
  std::string key;  // "free" or the session id
  Json reply;       // as the server sent it, with references
  std::map<std::string, std::vector<std::optional<std::string>>> chunk_store;  // ref -> chunk slots
};

inline constexpr std::uint32_t kImageChunkReplyBlocks = 64;
// More chunks than this for one picture is refused (at 64 reply blocks a chunk, far beyond any picture).
inline constexpr std::uint64_t kMaxPictureChunks = 65536;
// The joined chunk text of one picture may not pass this (the base64 of a 96 MiB picture).
inline constexpr std::uint64_t kMaxPictureBytes = 128ull << 20;
// Rounds in a row that bring no new chunk before the download stops, kept for a Retry.
inline constexpr int kStalledRoundLimit = 3;

// One "image.chunk" request per chunk number, in the given order, each with a fresh id.
std::vector<Json> build_image_chunk_messages(const std::string& ref, const std::vector<std::uint64_t>& seqs);

// Fetches the pictures the reply names; a reply without picture references comes back unchanged.
Task<Result<Json>> download_reply_images(Json reply, std::string key, Transport& t, std::string server_address,
                                         std::shared_ptr<AppHandle> app, CancelLatch* turn = nullptr);
// Runs (or continues) one download; the reply with {"mimeType","data"} in place of each reference.
Task<Result<Json>> download_image(PictureDownload download, Transport& t, std::string server_address,
                                  std::shared_ptr<AppHandle> app, CancelLatch* turn = nullptr);
// The download kept under exactly this key, taken out of the resume slot; nothing otherwise.
Task<std::optional<PictureDownload>> take_kept_download(Transport& t, std::string_view key);

}  // namespace corvl
