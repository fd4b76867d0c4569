// Downloads started by the page (exports): base name only, into the user's download folder,
// never over an existing file.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvl {

// The last path component of a suggested name, without control characters; "download" when
// nothing usable is left.
std::string download_base_name(std::string_view suggested);

// dir/name, or dir/"stem (n).ext" for the first n that does not exist yet.
Result<std::filesystem::path> download_target(const std::filesystem::path& dir, std::string_view suggested,
                                              const std::function<bool(const std::filesystem::path&)>& exists);

// The user's download folder (XDG), else $HOME/Downloads.
std::filesystem::path download_folder();

}  // namespace corvl
