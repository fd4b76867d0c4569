// The application's identity, its one window and the embedded page, built once at start-up.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "desktop/assets.hpp"

namespace corvl {

struct AppIdentity {
  std::string product_name = "Corvelline";
  std::string version = CORVL_VERSION;
  std::string identifier = "com.corvelline.app";
  std::string description = "Corvelline desktop";
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Corvelline";
  int width = 1120, height = 760;
  int min_width = 900, min_height = 600;
};

struct GeneratedContext {
  AppIdentity identity;
  WindowConfig window;
  std::span<const AssetEntry> assets;                     // the embedded page
  std::span<const std::string_view> index_script_hashes;  // script-src hashes of index.html
};

GeneratedContext generated_context();

}  // namespace corvl
