// The desktop layer's state, shared by its GTK-side parts. Touched on the GTK thread only,
// except `queue` and `app`, which any thread may use.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "desktop/close_guard.hpp"
#include "desktop/desktop_app.hpp"
#include "desktop/main_queue.hpp"

namespace corvl {

struct ReaderView;

struct DesktopShell {
  GeneratedContext context;
  DesktopOptions options;
  Runtime* runtime = nullptr;
  std::shared_ptr<Transport> transport;
  std::shared_ptr<MainQueue> queue = MainQueue::create();
  std::shared_ptr<AppHandle> app;
  SetupHook setup;
  bool probe = false;  // CORVL_STARTUP_PROBE: print the first paint time
  std::vector<std::string> calls;  // automation only: names of the page's commands, in order (GTK thread)
  std::vector<std::string> requests;  // automation only: addresses asked of our scheme, in order (GTK thread)
  std::vector<std::function<void(Result<Json>)>> held;  // automation only: answers held by e2e_hold (GTK thread)

  // The page asked to finish its work before the window closes (hold_close); a close request
  // then tells the page and waits for its "close" or the grace time (closing, close_timer).
  // What is still unsaved then (the page's last word, `unsaved`) is asked about in close_dialog.
  bool hold_close = false;
  bool closing = false;
  guint close_timer = 0;
  std::vector<UnsavedConversation> unsaved;
  GtkWidget* close_dialog = nullptr;

  // When the page last loaded again after its web process ended, and the dialog that asks
  // whether to reload after a second end soon after (page_restart.cpp).
  std::optional<std::chrono::steady_clock::time_point> page_restarted_at;
  GtkWidget* page_end_dialog = nullptr;
  bool page_ended_in_close = false;  // loaded again if the window stays open

  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* web_context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::shared_ptr<ReaderView>> readers;  // the pictures' readers, never shown (reader_views.hpp)

  // The last button press on the view, for the title-bar drag.
  struct Press {
    bool down = false;
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
  } press;
};

using Answer = std::function<void(Result<Json>)>;

// Our scheme: the asset table with its content policy.
void register_asset_scheme(DesktopShell& shell);
// The message handler and the injected scripts of a new view's content manager.
void install_bridge(DesktopShell& shell, WebKitUserContentManager* manager);
// Events to every web view (GTK thread).
void deliver_event(DesktopShell& shell, const std::string& name, const std::string& payload_json);
// Export downloads.
void install_download_handling(DesktopShell& shell);
// One message from the page: a window drag, the start-up probe, or a command, answered once.
// In automation mode the test calls come first and command names are recorded.
void handle_message(DesktopShell& shell, const Json& msg, Answer answer);
// Automation only: calls the tests use ("e2e_…"); false when `cmd` is not one of them.
bool handle_e2e_call(DesktopShell& shell, const std::string& cmd, const Json& args, Answer answer);
// The window's delete-event while the page holds the close: TRUE keeps the window for now.
gboolean hold_window_close(DesktopShell& shell);
// The page's "close" (or the grace time's end): closes the window, or asks the user first when
// conversations are still unsaved.
void finish_close(DesktopShell& shell, const std::vector<UnsavedConversation>& unsaved);
// The web process's module of ours, from beside the executable (before the first web view).
void use_web_process_module(DesktopShell& shell);
// Loads the page again when its web process ends; asks the user when it ends again soon after.
void install_page_restart(DesktopShell& shell);
// The close that a page's end interrupted is over and the window stays: the page loads again.
void reload_page_after_close(DesktopShell& shell);
// A new view's settings: no developer tools, no windows opened by scripts, no file access, the
// console on standard output under automation only, no compositing.
WebKitSettings* new_view_settings(const DesktopShell& shell);
// A view's "create" handler: no new view, ever.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer);
// The application handle given to the setup hook and the commands.
std::shared_ptr<AppHandle> make_gtk_app_handle(DesktopShell& shell);

}  // namespace corvl
