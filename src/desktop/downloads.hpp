// Downloads started by the page (exports): base name only, into the user's download folder,
// never over an existing file.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace corvl {

// The last path component of a suggested name, without control characters; "download" when
// nothing usable is left.
std::string download_base_name(std::string_view suggested);

// dir/name, or dir/"stem (n).ext" for the first n that does not exist yet.
Result<std::filesystem::path> download_target(const std::filesystem::path& dir, std::string_view suggested,
                                              const std::function<bool(const std::filesystem::path&)>& exists);

// The "download-done" event: {ok, name, suggested[, error]}. `name` is the file's name in the
// download folder (empty when none was chosen), `suggested` the name the page asked for, so the
// page can tell its downloads apart; `error` only when `ok` is false.
Json download_done_payload(bool ok, std::string_view name, std::string_view suggested, std::string_view error);

// The user's download folder (XDG), else $HOME/Downloads.
std::filesystem::path download_folder();

}  // namespace corvl
