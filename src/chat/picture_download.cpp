/*
 * Replaces the picture references in a chat reply with the picture data, fetched in chunks.
 * download_reply_images wraps the reply as a PictureDownload, and download_image checks the
 * announcements and then takes one picture at a time, asking in rounds for the chunks still
 * missing. The received chunks sit in slots shared with the progress hook. An interrupted download
 * is stashed under its key with the chunks it has, and take_kept_download fetches it back for a
 * retry.
 */
#include "chat/picture_download.hpp"

#include <any>

#include "account/random_token.hpp"
#include "common/strict_json.hpp"
#include "nym/chunked_transfer.hpp"
#include "nym/server_request.hpp"

namespace corvl {

namespace {

using Slots = std::vector<std::optional<std::string>>;

// The key alone counts here, whatever its value. An entry whose ref is not a string therefore
// still starts the download path, where it is passed on unchanged.
bool has_ref_key(const Json& entry) { return entry.is_object() && entry.contains("ref"); }

std::optional<std::uint64_t> unsigned_member(const Json& entry, const char* key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  auto n = json_u64(*it, key);
  if (!n) return std::nullopt;
  return *n;
}

std::optional<std::string> ref_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("ref");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Chunks over every entry with a "ref" key; a "chunks" that is not an unsigned integer counts 0.
std::uint64_t total_chunks(const Json& images) {
  std::uint64_t total = 0;
  for (const auto& entry : images) {
    if (!has_ref_key(entry)) continue;
    auto n = unsigned_member(entry, "chunks").value_or(0);
    // The test comes before the addition, so absurd announcements stop at the maximum instead of
    // wrapping to a small total.
    total = total > UINT64_MAX - n ? UINT64_MAX : total + n;
  }
  return total;
}

// A slot's index is also the chunk's sequence number, so this list can go straight into the next
// round of requests.
std::vector<std::uint64_t> empty_slots(const Slots& slots) {
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (!slots[i]) out.push_back(i);
  return out;
}

void emit_progress(AppHandle& app, std::uint64_t done, std::uint64_t total) {
  Json payload = Json::object();
  payload["done"] = done;
  payload["total"] = total;
  // Progress is only for display, so an exception from the event must not end the download.
  try {
    app.emit("image-progress", payload);
  } catch (...) {
  }
}

// The ref, chunks and bytes fields are left behind; the page gets just the type and the data.
Json finished_entry(const Json& entry, std::string data) {
  Json out = Json::object();
  auto mime = entry.find("mimeType");
  out["mimeType"] = mime != entry.end() ? *mime : Json("image/jpeg");
  out["data"] = std::move(data);
  return out;
}

// A picture announced beyond any real one, or with more chunks than bytes (every chunk holds one at least).
std::optional<std::string> refused_announcement(const Json& entry) {
  auto chunks = unsigned_member(entry, "chunks");
  // An entry without a text ref or a usable chunk count is not downloaded, so there is nothing to
  // refuse.
  if (!ref_of(entry) || !chunks) return std::nullopt;
  if (*chunks > kMaxPictureChunks)
    return "image download failed: the server announced " + std::to_string(*chunks) + " chunks for one picture";
  auto bytes = unsigned_member(entry, "bytes");
  if (bytes && *bytes > kMaxPictureBytes)
    return "image download failed: the server announced " + std::to_string(*bytes) + " bytes for one picture";
  // A size of 0 is treated as not announced. With a real size, 5 chunks for 3 bytes cannot be
  // right, as at least two would be empty.
  if (bytes && *bytes != 0 && *chunks > *bytes)
    return "image download failed: the server announced " + std::to_string(*chunks) + " chunks for " +
           std::to_string(*bytes) + " bytes";
  return std::nullopt;
}

}  // namespace

std::vector<Json> build_image_chunk_messages(const std::string& ref, const std::vector<std::uint64_t>& seqs) {
  std::vector<Json> out;
  out.reserve(seqs.size());
  for (auto seq : seqs) {
    Json r = new_server_request("image.chunk");
    r["ref"] = ref;
    r["seq"] = seq;
    out.push_back(std::move(r));
  }
  return out;
}

Task<Result<Json>> download_reply_images(Json reply, std::string key, Transport& t, std::string server_address,
                                         std::shared_ptr<AppHandle> app, CancelLatch* turn) {
  bool any_ref = false;
  if (reply.is_object())
    if (auto images = reply.find("images"); images != reply.end() && images->is_array())
      for (const auto& entry : *images) any_ref = any_ref || has_ref_key(entry);
  // A reply without references goes back untouched, and no chunk is asked for.
  if (!any_ref) co_return reply;
  PictureDownload download;
  download.key = std::move(key);
  download.reply = std::move(reply);
  co_return co_await download_image(std::move(download), t, std::move(server_address), std::move(app), turn);
}

Task<Result<Json>> download_image(PictureDownload d, Transport& t, std::string server_address,
                                  std::shared_ptr<AppHandle> app, CancelLatch* turn) {
  if (!d.reply.is_object()) co_return std::move(d.reply);
  auto found = d.reply.find("images");
  if (found == d.reply.end() || !found->is_array()) co_return std::move(d.reply);
  // The loop works on a copy, so d.reply keeps its original references until every picture is
  // complete. A stash made halfway therefore still says what to fetch.
  const Json images = *found;
  const std::uint64_t total = total_chunks(images);
  const auto round_limit = static_cast<std::uint64_t>(t.timing.chunk_transfer_timeout.count());
  // Every picture's announcement is checked before the first chunk of any picture is asked for.
  for (const auto& entry : images)
    if (auto refused = refused_announcement(entry)) co_return err(*refused);
  std::uint64_t done_before = 0;
  Json output = Json::array();

  for (const auto& entry : images) {
    auto ref = ref_of(entry);
    auto chunks = unsigned_member(entry, "chunks");
    if (!ref || !chunks) {
      output.push_back(entry);
      continue;
    }
    auto bytes = unsigned_member(entry, "bytes");
    Slots start;
    // Chunks from an earlier attempt are used only if their number matches the announcement;
    // otherwise the picture starts with empty slots. The entry leaves the store either way, and an
    // interruption writes it anew.
    if (auto kept = d.chunk_store.find(*ref); kept != d.chunk_store.end()) {
      if (kept->second.size() == *chunks) start = std::move(kept->second);
      d.chunk_store.erase(kept);
    }
    if (start.size() != *chunks) start.assign(*chunks, std::nullopt);
    PictureChunks chunk_state(std::move(start));
    chunk_state.byte_limit = kMaxPictureBytes;
    auto slots = std::make_shared<ChunkSlots>(std::move(chunk_state));
    emit_progress(*app, done_before + slots->with([](PictureChunks& p) { return p.filled; }), total);

    // Rounds until every slot holds its chunk; a reply without data or with a stray seq is asked again,
    // but rounds that bring nothing new end the download (kept, so Retry goes on from here).
    int stalled = 0;
    for (;;) {
      // The missing list and the filled count are read in one step under the same access, so they
      // describe the same moment.
      auto [missing, before] =
          slots->with([](PictureChunks& p) { return std::make_pair(empty_slots(p.slots), p.filled); });
      if (missing.empty()) break;
      auto round = co_await transfer_chunks(t, server_address, build_image_chunk_messages(*ref, missing), round_limit,
                                            kImageChunkReplyBlocks,
                                            picture_progress_hook(app, slots, done_before, total), {}, turn);
      // This comes before the round's own result, because a picture over the limit must fail for
      // good and not be retried as an interruption.
      if (slots->with([](PictureChunks& p) { return p.over_limit; }))
        co_return err("image download failed: the picture is larger than " + std::to_string(kMaxPictureBytes) +
                      " bytes");
      std::string e;
      if (round) {
        // Any new chunk sets the count back to 0, so only rounds without gain that follow one
        // another add up to the limit.
        stalled = slots->with([](PictureChunks& p) { return p.filled; }) > before ? 0 : stalled + 1;
        if (stalled < kStalledRoundLimit) continue;
        e = "no new chunk in " + std::to_string(kStalledRoundLimit) + " rounds";
      } else {
        e = round.error_text();
        // When the server does not know the chunk, asking again would not help. The download ends
        // without a stash, leaving nothing to resume.
        if (e.find("unknown image chunk") != std::string::npos) co_return err("image download failed: " + e);
      }
      // The slots must be copied into the store before the stash, since the stash holds a copy of
      // `d` as it is at that moment.
      d.chunk_store[*ref] = slots->with([](PictureChunks& p) { return p.slots; });
      co_await stash_download(t, d.key, std::any(d));
      co_return err("image download interrupted: " + e + " — Retry resumes it");
    }

    // The loop above ends only when no slot is empty, so each part can be read without a test, and
    // slot order is picture order. With 0 chunks announced, no round runs and the data is empty.
    std::string data = slots->with([](PictureChunks& p) {
      std::string joined;
      joined.reserve(p.bytes);
      for (auto& part : p.slots) joined += *part;
      return joined;
    });
    // A full set of chunks can still add up to the wrong size. If 1000 bytes were announced and
    // 990 arrived, the whole reply fails instead of showing a damaged picture.
    if (bytes && *bytes != 0 && data.size() != *bytes)
      co_return err("image download incomplete (" + std::to_string(data.size()) + " of " + std::to_string(*bytes) +
                    " bytes)");
    output.push_back(finished_entry(entry, std::move(data)));
    // Raises the base for the next picture's progress: after a first picture of 12 chunks, the
    // second one starts counting at 12.
    done_before += *chunks;
  }
  d.reply["images"] = std::move(output);
  co_return std::move(d.reply);
}

Task<std::optional<PictureDownload>> take_kept_download(Transport& t, std::string_view key) {
  auto kept = co_await take_pending(t, key);
  if (!kept) co_return std::nullopt;
  // The pending store holds values of any type. The pointer form of any_cast gives null for
  // another type instead of throwing, and the caller then sees no kept download.
  if (auto* d = std::any_cast<PictureDownload>(&kept->second)) co_return std::move(*d);
  co_return std::nullopt;
}

}  // namespace corvl
