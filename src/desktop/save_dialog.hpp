// The native save-file dialog (GtkFileChooserNative), shown from the GTK thread.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "desktop/main_queue.hpp"

struct _GtkWindow;

namespace corvl {

// The name as the dialog may show it: valid UTF-8, any invalid sequence replaced by U+FFFD.
std::string dialog_name_text(const std::string& name);

// A save dialog with overwrite confirmation and `suggested_name` preset, owned by the window that
// `owner` gives on the GTK thread (none when it gives null); the chosen file once the user closes
// it, or nothing when the user cancelled or the event loop has ended.
Task<Result<std::optional<std::filesystem::path>>> run_save_dialog(std::shared_ptr<MainQueue> queue,
                                                                   std::string suggested_name,
                                                                   std::function<_GtkWindow*()> owner);

}  // namespace corvl
