// One logging facility: level Warn, to standard output and to a rotating file
// (at most 40000 bytes) in the data folder's logs/. Command arguments and secrets never go here.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace corvl {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

constexpr std::size_t kLogFileLimit = 40000;

// Creates the folder and opens the file; until then lines go to standard output only.
Result<void> init_log(const std::filesystem::path& logs_dir, LogLevel level = LogLevel::Warn);
void log_line(LogLevel level, std::string_view target, std::string_view message);

inline void log_info(std::string_view target, std::string_view m) { log_line(LogLevel::Info, target, m); }
inline void log_warn(std::string_view target, std::string_view m) { log_line(LogLevel::Warn, target, m); }
inline void log_error(std::string_view target, std::string_view m) { log_line(LogLevel::Error, target, m); }

// Log targets.
inline constexpr std::string_view kLogApp = "app_lib";
inline constexpr std::string_view kLogNym = "app_lib::nym";
inline constexpr std::string_view kLogVault = "app_lib::vault";
inline constexpr std::string_view kLogWallet = "app_lib::wallet";

}  // namespace corvl
