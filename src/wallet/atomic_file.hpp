// Crash-safe file replacement and the folder rules of the data folder.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvl {

// "<strerror text> (os error <n>)".
std::string os_error_text(int err);

// Creates `dir` and its missing parents (mode 0700) and makes `dir` itself 0700.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Writes `data` to `tmp` (truncated, 0600), flushes it to the disk, renames it over `target` and
// flushes the folder. A failure before the rename leaves `target` unchanged (`tmp` may be left
// behind); a failure to flush the folder after it is reported too.
Result<void> write_file_atomic(const std::filesystem::path& target, const std::filesystem::path& tmp,
                               std::string_view data);

// Renames `from` to `to` only when `to` does not exist; false when it does.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvl
