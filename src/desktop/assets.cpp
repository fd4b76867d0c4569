#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>
#include <utility>

namespace corvl {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
  for (const auto& e : table)
    if (e.path == path) return &e;
  return nullptr;
}

const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view path) {
  std::string p(path);
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (const AssetEntry* e = find_asset(table, candidate)) return e;
  return nullptr;
}

std::string_view stored_bytes(const AssetEntry& entry) {
  if (entry.compressed) return {};
  return {reinterpret_cast<const char*>(entry.data), entry.size};
}

Result<std::string> asset_bytes(const AssetEntry& entry) {
  if (!entry.compressed) return std::string(stored_bytes(entry));
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return err("asset decoder unavailable");
  std::string out;
  std::size_t in_left = entry.size;
  const uint8_t* in = entry.data;
  std::array<uint8_t, 65536> buf;
  for (;;) {
    std::size_t out_left = buf.size();
    uint8_t* next = buf.data();
    auto rc = BrotliDecoderDecompressStream(dec.get(), &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - out_left);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return err("asset " + std::string(entry.path) + " is corrupt");
  }
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".gz", "application/gzip"},
      {".ts", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  };
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [ext, type] : kTypes)
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace corvl
