// The native save-file dialog (GtkFileChooserNative), shown from the GTK thread.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/asio.hpp"
#include "common/result.hpp"
#include "desktop/main_queue.hpp"

namespace corvl {

// A save dialog with overwrite confirmation and `suggested_name` preset; the chosen file, or
// nothing when the user cancelled or the event loop has ended.
Task<Result<std::optional<std::filesystem::path>>> run_save_dialog(std::shared_ptr<MainQueue> queue,
                                                                   std::string suggested_name);

}  // namespace corvl
