// The running application as commands and tasks see it.
#include <gio/gio.h>

#include "desktop/desktop_shell.hpp"
#include "desktop/save_dialog.hpp"

namespace corvl {

namespace {

// Keeps a reference to the shell, which must outlive the handle, and its own share of the queue.
// Work that touches GTK or WebKit objects goes through that queue.
class GtkAppHandle : public AppHandle {
 public:
  explicit GtkAppHandle(DesktopShell& shell) : shell_(shell), queue_(shell.queue) {}

  void emit(std::string_view event, const Json& payload) override {
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw out of
    // emit. An indent of -1 keeps the text on one line.
    std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The name is copied into the closure because the view may end before the work runs.
    queue_->post([this, name = std::string(event), text = std::move(text)] { deliver_event(shell_, name, text); });
  }

  Result<void> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok();
    // The message is copied out before the GError that owns it is freed.
    std::string text = error ? error->message : "cannot open the url";
    if (error) g_error_free(error);
    return err(text);
  }

  Task<Result<void>> purge_webdata() override {
    auto queue = queue_;
    auto* manager = shell_.data_manager;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result<void>)>(
        [queue, manager](auto handler) {
          using Handler = decltype(handler);
          // std::function needs a copyable target and the handler may be move-only, so a shared
          // pointer holds it.
          auto done = std::make_shared<Handler>(std::move(handler));
          // Allocated on the heap to pass through the C callback's single data pointer; that
          // callback takes ownership back.
          auto complete = new std::function<void(Result<void>)>([done](Result<void> r) {
            auto ex = asio::get_associated_executor(*done);
            // The handler is posted to its own executor, so the coroutine does not resume inside
            // the WebKit callback on the GTK thread.
            asio::post(ex, [done, r = std::move(r)]() mutable { std::move(*done)(std::move(r)); });
          });
          queue->post([manager, complete] {
            webkit_website_data_manager_clear(
                manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                [](GObject* source, GAsyncResult* res, gpointer data) {
                  // Owns the function from here on, so both the success and the error path free
                  // it.
                  std::unique_ptr<std::function<void(Result<void>)>> complete(
                      static_cast<std::function<void(Result<void>)>*>(data));
                  GError* error = nullptr;
                  if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res, &error)) {
                    (*complete)(ok());
                    return;
                  }
                  std::string text = error ? error->message : "clearing the web view data failed";
                  if (error) g_error_free(error);
                  (*complete)(err(text));
                },
                complete);
          });
        },
        asio::use_awaitable);
  }

  Task<Result<std::optional<std::filesystem::path>>> choose_save_path(std::string suggested_name) override {
    DesktopShell* shell = &shell_;
    // The window is looked up when the callback is called, not now, and may be null by then.
    co_return co_await run_save_dialog(queue_, std::move(suggested_name), [shell]() -> GtkWindow* {
      return shell->window ? GTK_WINDOW(shell->window) : nullptr;
    });
  }

  Runtime& runtime() override { return *shell_.runtime; }

 private:
  DesktopShell& shell_;
  std::shared_ptr<MainQueue> queue_;
};

}  // namespace

std::shared_ptr<AppHandle> make_gtk_app_handle(DesktopShell& shell) { return std::make_shared<GtkAppHandle>(shell); }

}  // namespace corvl
