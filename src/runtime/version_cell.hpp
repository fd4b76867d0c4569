// The application version, set once by the setup hook and sent with every server request.
#pragma once
#include <string>

namespace corvl {

// Sets the version the first time; later calls are ignored. Returns whether this call set it.
bool set_app_version(std::string version);
// The version, or "0.0.0" while unset.
const std::string& app_version();

}  // namespace corvl
