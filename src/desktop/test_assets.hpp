// A small asset table for tests, Brotli-compressed like the real one (or kept as it is).
#pragma once
#include <brotli/encode.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "desktop/assets.hpp"

namespace corvl {

// Owns the paths and bytes its entries point into, so it must outlive every use of the table.
class FakeAssetTable {
 public:
  FakeAssetTable(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [path, text] : files) add(path, text);
  }
  void add(const std::string& path, const std::string& text) {
    // `size` goes in as the buffer's capacity and comes back as the compressed length, to which
    // the buffer is then cut.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    keep(path, std::move(out), true);
  }
  // An entry kept as it is, like the build's already-compressed files.
  void add_stored(const std::string& path, const std::string& bytes) { keep(path, bytes, false); }
  // Valid until the next add, which rebuilds the entries.
  std::span<const AssetEntry> table() const { return entries_; }

 private:
  // Rebuilds every entry from the stored strings, so entry i always matches path, blob and flag i.
  void keep(const std::string& path, std::string blob, bool compressed) {
    paths_.push_back(path);
    blobs_.push_back(std::move(blob));
    compressed_.push_back(compressed);
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i)
      entries_.push_back(
          {paths_[i], reinterpret_cast<const unsigned char*>(blobs_[i].data()), blobs_[i].size(), compressed_[i]});
  }
  // Deques, because growing at the end leaves the existing strings where they are.
  std::deque<std::string> paths_, blobs_;
  std::vector<bool> compressed_;
  std::vector<AssetEntry> entries_;
};

}  // namespace corvl
