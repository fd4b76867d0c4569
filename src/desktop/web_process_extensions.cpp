// Every web process of ours loads our module (web_process_module.cpp) from web-process/ beside the
// executable; without that folder it starts as it would without the module.
#include <filesystem>

#include "desktop/desktop_shell.hpp"

namespace corvl {

void use_web_process_module(DesktopShell& shell) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const auto dir = exe.parent_path() / "web-process";
  if (std::filesystem::is_directory(dir, ec))
    webkit_web_context_set_web_extensions_directory(shell.web_context, dir.c_str());
}

}  // namespace corvl
