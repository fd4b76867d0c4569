// The application data folder.
#pragma once
#include <filesystem>

#include "common/result.hpp"

namespace corvl {

// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with com.corvelline.app; named,
// never created. "unknown path" when neither is set.
Result<std::filesystem::path> app_data_dir();

}  // namespace corvl
