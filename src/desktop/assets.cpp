/*
 * Looks up embedded files by path and hands out their bytes. A compressed entry is decoded afresh
 * on each read and its memory pages are then given back, while an entry stored as it is can also
 * be viewed in place without a copy. The lookups take the table as an argument, so they work on
 * any table, but pages are released only for entries of the built-in one.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace corvl {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
  for (const auto& e : table)
    if (e.path == path) return &e;
  return nullptr;
}

// For "/about" this tries "/about", "/about.html", "/about/index.html" and "/index.html". An
// unknown path therefore gives the index page, and null comes back only when the table lacks that
// too.
const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view path) {
  std::string p(path);
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (const AssetEntry* e = find_asset(table, candidate)) return e;
  return nullptr;
}

void release_asset_pages(const AssetEntry& entry) {
  // Only the built-in table is known to be read-only data of the executable's file.
  const auto table = asset_table();
  if (&entry < table.data() || &entry >= table.data() + table.size()) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down, so only whole pages inside the entry are released.
  // With 4096-byte pages, data at 5000 and a size of 10000, the range is 8192 to 12288: one page.
  const auto begin = (reinterpret_cast<std::uintptr_t>(entry.data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(entry.data) + entry.size) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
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
    // Appended before the result is looked at, because the last piece of output arrives together
    // with the success code.
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - out_left);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      release_asset_pages(entry);
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All the input was offered at once, so a decoder asking for more means a truncated entry and
    // ends here like any other error.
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
  // Only the last path segment counts, and it must be longer than the extension: "/a/.js" is
  // served as an octet stream.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [ext, type] : kTypes)
    if (name.size() > ext.size() && name.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace corvl
