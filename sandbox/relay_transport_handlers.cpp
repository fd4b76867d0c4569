// The relay server's answers to ping and the chunk kinds.
#include <openssl/rand.h>

#include "sandbox_impl.hpp"

namespace corvl::sandbox {

namespace {

// Bytes a base64 text stands for.
std::uint64_t base64_bytes(const std::string& s) {
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  return s.size() / 4 * 3 - std::min(pad, s.size() / 4 * 3);
}

Json error_reply(const Json& req, std::string text) {
  Json r = reply_to(req, "error");
  r["error"] = std::move(text);
  return r;
}

std::string token() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

void add_transport_handlers(std::map<std::string, RelayHandler>& table) {
  table["ping"] = [](Impl&, const Json& req) -> std::optional<Json> { return reply_to(req, "pong"); };

  table["upload.begin"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    std::string id = token();
    impl.uploads[id] = 0;
    Json r = reply_to(req, "upload.begin");
    r["uploadId"] = id;
    return r;
  };

  table["upload.chunk"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    auto up = req.value("uploadId", Json());
    auto data = req.value("data", Json());
    if (!up.is_string() || !impl.uploads.count(up.get<std::string>())) return error_reply(req, "unknown upload");
    if (!data.is_string()) return error_reply(req, "chunk without data");
    auto& received = impl.uploads[up.get<std::string>()];
    received += base64_bytes(data.get<std::string>());
    Json r = reply_to(req, "upload.chunk");
    r["received"] = received;
    return r;
  };

  table["image.chunk"] = [](Impl& impl, const Json& req) -> std::optional<Json> {
    auto ref = req.value("ref", Json());
    auto seq = req.value("seq", Json());
    if (!ref.is_string() || !seq.is_number_integer() || seq.get<std::int64_t>() < 0)
      return error_reply(req, "unknown image chunk");
    auto it = impl.pictures.find(ref.get<std::string>());
    auto n = seq.get<std::uint64_t>();
    if (it == impl.pictures.end() || n >= it->second.size()) return error_reply(req, "unknown image chunk");
    Json r = reply_to(req, "image.chunk");
    r["seq"] = n;
    r["data"] = it->second[n];
    return r;
  };
}

}  // namespace corvl::sandbox
