// The application's identity, its one window and the embedded page, built once at start-up.
#pragma once
#include <string>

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
};

GeneratedContext generated_context();

}  // namespace corvl
