// The desktop layer: GTK window, WebKit web view, our asset scheme, commands and events.
#pragma once
#include <functional>
#include <memory>

#include "desktop/app_context.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "nym/transport.hpp"

namespace corvl {

struct DesktopOptions {
  bool automation = false;  // only when started by the WebDriver
};

// Automation mode only with the exact argument "--automation", which the end-to-end tests have
// the WebDriver pass; nothing else turns it on.
DesktopOptions desktop_options(int argc, const char* const* argv);

using SetupHook = std::function<Result<void>(const std::shared_ptr<AppHandle>& app)>;

class DesktopApp {
 public:
  virtual ~DesktopApp() = default;
  // Runs the event loop: the setup hook once the window exists, before the first command;
  // returns when the last window has closed. A setup failure is returned.
  virtual Result<void> run() = 0;
};

Result<std::unique_ptr<DesktopApp>> build_desktop_app(GeneratedContext ctx, Runtime& rt,
                                                      std::shared_ptr<Transport> transport, SetupHook setup,
                                                      DesktopOptions options);

}  // namespace corvl
