// What commands and tasks may ask of the running application.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/asio.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace corvl {

struct Runtime;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every web view; callable from any thread, delivered in call order.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Opens an http(s) URL in the user's default browser, without a shell.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Clears the web view's stored browsing data; callable from any thread.
  virtual Task<Result<void>> purge_webdata() = 0;
  // The native save-file dialog with `suggested_name` preset; the chosen path, or nothing when
  // the user cancelled. Callable from any thread.
  virtual Task<Result<std::optional<std::filesystem::path>>> choose_save_path(std::string suggested_name) = 0;
  virtual Runtime& runtime() = 0;
};

}  // namespace corvl
