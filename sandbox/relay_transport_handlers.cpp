// The relay server's answers to ping and the chunk kinds, with the upload switches tests use.
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>

#include "common/base64.hpp"
#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// Takes one use of a counted switch for `seq`: true while it lasts.
bool take(std::map<std::uint64_t, std::uint32_t>& switches, std::uint64_t seq) {
  // A missing seq and a spent one both give false, so a chunk nobody set a switch for passes
  // untouched.
  auto it = switches.find(seq);
  if (it == switches.end()) return false;
  // A switch set to 0 is off. Without this check the decrement below would wrap 0 round to
  // UINT32_MAX, which is kAlways, and the switch would never run out.
  if (it->second == 0) {
    switches.erase(it);
    return false;
  }
  // With a count of 2 the first call leaves 1 and the second reaches 0 and erases the entry; both
  // return true. kAlways is never decremented.
  if (it->second != kAlways && --it->second == 0) switches.erase(it);
  return true;
}

// The file the relay took, as the test reading it sees it: whole or not at all.
void keep_upload(const std::string& dir, const std::string& id, const SandboxUpload& upload) {
  namespace fs = std::filesystem;
  const fs::path final_path = fs::path(dir) / id;
  const fs::path part = fs::path(dir) / (id + ".part");
  {
    // The inner block closes the stream before the rename. chunk_data is ordered by seq, so chunks
    // that came as 1, 0 are still written as 0, 1.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    for (auto& [seq, data] : upload.chunk_data) out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return;
  }
  // The error_code form keeps a failed rename from throwing into the request handler.
  std::error_code ec;
  fs::rename(part, final_path, ec);
}

}  // namespace

void add_transport_handlers(std::map<std::string, RelayHandler>& table) {
  table["ping"] = [](Impl&, const Json& req) -> std::optional<Json> { return reply_to(req, "pong"); };

  table["upload.begin"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    Json r = reply_to(req, "upload.begin");
    // Leaves before an id is made, so nothing is stored in uploads either.
    if (impl.upload_faults.no_upload_id) return r;
    std::string id = random_hex(32);
    auto mime = req.value("mimeType", Json());
    // totalBytes is stored as sent, whatever its type; upload.chunk checks that it is a number
    // before comparing with it.
    impl.uploads[id] = SandboxUpload{mime.is_string() ? mime.get<std::string>() : "", req.value("totalBytes", Json()), {}, {}};
    r["uploadId"] = id;
    return r;
  };

  // "received" is the sum of the decoded bytes of the distinct chunks (by seq) held so far.
  table["upload.chunk"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    auto up = req.value("uploadId", Json());
    auto seq = req.value("seq", Json());
    auto data = req.value("data", Json());
    // An id that is not a string takes the same path as one the relay does not hold.
    auto upload = up.is_string() ? impl.uploads.find(up.get<std::string>()) : impl.uploads.end();
    if (upload == impl.uploads.end()) return error_reply(req, "unknown upload");
    if (!seq.is_number_unsigned()) return error_reply(req, "chunk without seq");
    if (!data.is_string()) return error_reply(req, "chunk without data");
    const auto& text = data.get_ref<const std::string&>();
    // The limit is on the base64 text and is checked before decoding; text of exactly
    // kMaxUploadChunkText passes.
    if (text.size() > kMaxUploadChunkText) return error_reply(req, "chunk too large");
    auto bytes = base64_decode(text);
    if (!bytes) return error_reply(req, "chunk is not base64");
    const std::uint64_t n = seq.get<std::uint64_t>();
    auto& faults = impl.upload_faults;
    // Comes before anything is stored, so a refused chunk leaves "received" as it was.
    if (take(faults.refused, n)) return error_reply(req, "sandbox refused chunk " + std::to_string(n));
    // Assigned, not added: a resent seq replaces its earlier size.
    upload->second.chunk_bytes[n] = bytes->size();
    if (!faults.keep_dir.empty()) {
      upload->second.chunk_data[n] = std::string(bytes->begin(), bytes->end());
      const auto& total = upload->second.total_bytes;
      if (total.is_number_unsigned() && upload->second.received() == total.get<std::uint64_t>())
        keep_upload(faults.keep_dir, up.get<std::string>(), upload->second);
    }
    // Comes after storing: the sender sees no answer, yet the chunk counts, and sending it again
    // does not raise the sum.
    if (take(faults.withheld, n)) return std::nullopt;
    Json r = reply_to(req, "upload.chunk");
    r["received"] = faults.received ? *faults.received : Json(upload->second.received());
    return r;
  };

  table["image.chunk"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    auto ref = req.value("ref", Json());
    auto seq = req.value("seq", Json());
    // The sign is checked as int64 before the value is read as unsigned below.
    if (!ref.is_string() || !seq.is_number_integer() || seq.get<std::int64_t>() < 0)
      return error_reply(req, "unknown image chunk");
    auto it = impl.pictures.find(ref.get<std::string>());
    auto n = seq.get<std::uint64_t>();
    // A picture of 3 chunks answers seq 0 to 2; 3 is refused.
    if (it == impl.pictures.end() || n >= it->second.size()) return error_reply(req, "unknown image chunk");
    Json r = reply_to(req, "image.chunk");
    r["seq"] = n;
    r["data"] = it->second[n];
    return r;
  };
}

std::uint64_t SandboxUpload::received() const {
  std::uint64_t sum = 0;
  for (auto& [seq, bytes] : chunk_bytes) sum += bytes;
  return sum;
}

void Sandbox::forget_uploads() {
  std::lock_guard l(impl_->mu);
  impl_->uploads.clear();
}

// The switches go by seq alone, so they apply to every upload, including those already begun.
void Sandbox::set_upload_faults(const std::function<void(UploadFaults&)>& change) {
  std::lock_guard l(impl_->mu);
  change(impl_->upload_faults);
}

// Returns a copy taken under the lock, so later chunks do not change what the caller holds.
std::map<std::string, SandboxUpload> Sandbox::uploads() const {
  std::lock_guard l(impl_->mu);
  return impl_->uploads;
}

}  // namespace corvl::sandbox
