// The embedded page: files in read-only data (Brotli-compressed, or as they are when they come
// compressed already), looked up by path.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvl {

struct AssetEntry {
  std::string_view path;  // absolute within our origin, e.g. "/index.html"
  const unsigned char* data;
  std::size_t size;        // stored bytes
  bool compressed = true;  // Brotli; false: the file's own bytes
};

// Generated at build time (tools/asset_pack.cpp).
std::span<const AssetEntry> asset_table();
// The script-src hash sources of every inline script of index.html, in document order.
std::span<const std::string_view> index_script_hashes();

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path);

// The path, then path + ".html", then path + "/index.html", then "/index.html".
const AssetEntry* resolve_asset(std::span<const AssetEntry> table, std::string_view path);

// The file's bytes ("eng.traineddata.gz" stays gzip).
Result<std::string> asset_bytes(const AssetEntry& entry);
// The file's bytes in place, for an entry kept as it is; empty for a compressed one.
std::string_view stored_bytes(const AssetEntry& entry);

// An asset this large is read once per use (the readers' engines and data), not kept around.
inline constexpr std::size_t kReadOnceAssetBytes = 1 << 20;

// Gives the table's memory pages of an entry back to the system once its bytes were read (the
// pages it shares with its neighbours stay); they come back from the executable's file when read
// again. The web view keeps what it reuses.
void release_asset_pages(const AssetEntry& entry);

// Content type by extension; unknown extensions are served as octet streams.
std::string_view content_type_for(std::string_view path);

}  // namespace corvl
