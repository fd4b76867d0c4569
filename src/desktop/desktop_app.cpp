#include "desktop/desktop_app.hpp"

namespace corvl {

GeneratedContext generated_context() { return {}; }

Result<std::unique_ptr<DesktopApp>> build_desktop_app(GeneratedContext, Runtime&, std::shared_ptr<Transport>,
                                                      SetupHook, DesktopOptions) {
  return err("the desktop layer is not built yet");
}

}  // namespace corvl
