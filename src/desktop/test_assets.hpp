// A small asset table for tests, Brotli-compressed like the real one.
#pragma once
#include <brotli/encode.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "desktop/assets.hpp"

namespace corvl {

class FakeAssetTable {
 public:
  FakeAssetTable(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [path, text] : files) add(path, text);
  }
  void add(const std::string& path, const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    paths_.push_back(path);
    blobs_.push_back(std::move(out));
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i)
      entries_.push_back({paths_[i], reinterpret_cast<const unsigned char*>(blobs_[i].data()), blobs_[i].size()});
  }
  std::span<const AssetEntry> table() const { return entries_; }

 private:
  std::deque<std::string> paths_, blobs_;
  std::vector<AssetEntry> entries_;
};

}  // namespace corvl
