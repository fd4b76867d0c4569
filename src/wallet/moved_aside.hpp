// The unreadable wallet files moved aside in the data folder, so the page can name the kept copies.
#pragma once
#include <filesystem>
#include <vector>

namespace corvl {

// Every dir/wallet.corrupt.<n>.json (and .<n>.<k>.json) by name, newest first. Only the folder is
// read: a kept copy is never opened.
std::vector<std::filesystem::path> moved_aside_wallets(const std::filesystem::path& dir);

}  // namespace corvl
