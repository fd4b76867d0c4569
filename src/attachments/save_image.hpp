// Saving a generated picture where the user picks.
#pragma once
#include <filesystem>
#include <span>
#include <string>

#include "common/result.hpp"

namespace corvl {

// Creates the file or replaces its whole content; the system's error text on failure.
Result<void> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The path as UTF-8 text, unconvertible bytes replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace corvl
