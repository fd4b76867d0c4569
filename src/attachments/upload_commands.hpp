// Staging an attachment on the relay server: open an upload, send its chunks one by one or all at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace corvl {

inline constexpr std::uint32_t kUploadReplyBlocks = 8;

// {"v":1,"kind":"upload.begin","id",mimeType,totalBytes}.
Json build_upload_begin_message(const std::string& mime_type, std::uint64_t total_bytes);
// {"v":1,"kind":"upload.chunk","id",uploadId,seq,data}.
Json build_upload_chunk_message(const std::string& upload_id, std::uint64_t seq, const std::string& data);
// One chunk message per text, in order, seq counted from 0, each with a fresh id.
std::vector<Json> build_upload_chunk_messages(const std::string& upload_id, const std::vector<std::string>& chunks);

// {"<key>": the reply's member unchanged, or null when it has none}.
Json reply_field(const Json& reply, const char* key);

}  // namespace corvl
