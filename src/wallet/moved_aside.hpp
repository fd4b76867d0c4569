// The unreadable wallet file this run moved aside, so the page can name the kept copy.
#pragma once
#include <filesystem>
#include <optional>

namespace corvl {

// The backup that the last load in this process made of an unreadable dir/wallet.json, for as
// long as the process runs; nothing when no load moved one aside there. The backup is never read.
std::optional<std::filesystem::path> moved_aside_wallet(const std::filesystem::path& dir);

}  // namespace corvl
