/*
 * Builds the GTK window with its WebKit view and runs the main loop until the window is destroyed.
 * build_desktop_app fills a DesktopShell, makes the web context, then the view and window that
 * depend on it, and hands the shell to a GtkDesktopApp. The signal handlers get the shell's raw
 * address, so it must stay in one place while they can still fire. run() shows the window, calls
 * the setup hook from inside the loop and loads the start page only if the hook succeeds.
 * Navigation and permission questions go to the policy functions, and closing goes through the
 * close guard.
 */
#include "desktop/desktop_app.hpp"

#include <cstdlib>
#include <filesystem>

#include "account/data_dir.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/navigation_policy.hpp"
#include "desktop/permission_policy.hpp"
#include "desktop/reader_views.hpp"

namespace corvl {

// Sets only the assets and the script hashes. The window configuration and the identity, which
// create_window and on_automation_started read, are not touched here.
GeneratedContext generated_context() {
  GeneratedContext ctx;
  ctx.assets = asset_table();
  ctx.index_script_hashes = index_script_hashes();
  return ctx;
}

namespace {

// TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default handling.
// Each branch that returns TRUE must therefore have called use, ignore or download first. A
// navigation without an address is ignored, like one the policy refuses.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && navigation_allowed(uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // Only a blob that would replace the whole page becomes a download; one loaded in a subframe
      // or as a subresource falls through to the default.
      if (uri && std::string_view(uri).starts_with("blob:") &&
          webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        webkit_policy_decision_download(decision);  // an export: never shown in place of the page
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The camera for the QR scanner (our page, video only); everything else is refused.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  PermissionAsk ask;
  const char* uri = webkit_web_view_get_uri(view);
  // A view without an address yet asks with an empty one, as a std::string must not be built from
  // null.
  ask.view_uri = uri ? uri : "";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    ask.kind = PermissionKind::UserMedia;
    ask.audio = webkit_user_media_permission_is_for_audio_device(media);
    ask.video = webkit_user_media_permission_is_for_video_device(media);
    ask.display = webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    ask.kind = PermissionKind::Clipboard;
  }
  if (permission_allowed(ask))
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  // The request has been answered on both paths, so WebKit's own handler must not run after it.
  return TRUE;
}

// Closes through gtk_window_close and not by destroying the window, so that "delete-event" fires
// and on_delete can still hold the close. After the window's destruction the pointer is null and
// nothing happens.
void on_view_close(WebKitWebView*, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  if (shell.window) gtk_window_close(GTK_WINDOW(shell.window));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) { return hold_window_close(*static_cast<DesktopShell*>(data)); }

// Returns FALSE so that the view still gets the click. Double and triple clicks arrive as other
// event types and leave the record as it is; a release clears only `down` and keeps the position,
// button and time of the press.
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& press = static_cast<DesktopShell*>(data)->press;
  if (event->type == GDK_BUTTON_PRESS) {
    press = {true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  } else if (event->type == GDK_BUTTON_RELEASE) {
    press.down = false;
  }
  return FALSE;
}

// Gives the WebDriver session the application's existing view instead of a new one. WebKit wants a
// view that was built with "is-controlled-by-automation", which create_window sets in automation
// mode.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<DesktopShell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell.context.identity.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that do not parse keep their 0: "2.5" gives 2, 5, 0, and a text with no leading number
  // gives 0, 0, 0.
  std::sscanf(shell.context.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference, so the one from webkit_application_info_new is dropped
  // here.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), &shell);
}

}  // namespace

// The caller owns the returned reference and must drop it once a view holds the settings.
// create_window loosens its own copy afterwards, so what is set here is the base that other views
// get as well.
WebKitSettings* new_view_settings(const DesktopShell& shell) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.options.automation);
  // A text page with a few small animations paints as fast without the compositor, which costs a
  // GL context, its shader compiler and layer tiles (about 100 MiB with software GL).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

namespace {

Result<void> create_web_context(DesktopShell& shell) {
  auto dir = app_data_dir();
  // Leaves before any WebKit object exists; build_desktop_app passes the error on and no window is
  // created.
  if (!dir) return dir.error();
  const std::string data = (*dir / "webview" / "data").string();
  const std::string cache = (*dir / "webview" / "cache").string();
  shell.data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                       cache.c_str(), nullptr);
  shell.web_context = webkit_web_context_new_with_website_data_manager(shell.data_manager);
  // A small memory cache: without one the fonts the page preloads are fetched twice.
  webkit_web_context_set_cache_model(shell.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // These three act on the shell's new web context, so they come after its creation and before
  // create_window makes the first view in it.
  use_web_process_module(shell);
  register_asset_scheme(shell);
  install_download_handling(shell);
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  return ok();
}

void create_window(DesktopShell& shell) {
  const WindowConfig& w = shell.context.window;
  WebKitSettings* settings = new_view_settings(shell);
#ifdef CORVL_DEBUG_BUILD
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_enable_media_stream(settings, TRUE);  // the QR scanner's camera

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is put on the content manager before the view is built around it, so it is in place
  // before any page loads.
  install_bridge(shell, content);

  // Built with g_object_new because the context, the content manager and the automation flag can
  // be set only at construction.
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "settings", settings,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            shell.options.automation ? TRUE : FALSE, nullptr));
  // The view holds its own references now; these drop the ones from creation.
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(refuse_new_view), &shell);
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), &shell);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button), &shell);
  g_signal_connect(shell.view, "button-release-event", G_CALLBACK(on_button), &shell);
  install_page_restart(shell);
  install_reader_views(shell);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(shell.window, w.label.c_str());
  gtk_window_set_role(GTK_WINDOW(shell.window), w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(shell.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell.window), w.width, w.height);
  // GDK_HINT_MIN_SIZE makes GTK read only the two minimum fields; the zeros in the rest of the
  // structure have no effect.
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), &shell);
  // Clears both pointers before leaving the loop, because GTK is freeing the widgets. Code that
  // runs later, such as on_view_close, tests them for null.
  g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& s = *static_cast<DesktopShell*>(data);
                     s.view = nullptr;
                     s.window = nullptr;
                     gtk_main_quit();
                   }),
                   &shell);
}

class GtkDesktopApp : public DesktopApp {
 public:
  explicit GtkDesktopApp(std::unique_ptr<DesktopShell> shell) : shell_(std::move(shell)) {}

  // Blocks until gtk_main_quit is called, either by the window's "destroy" handler or by a failed
  // setup. The result starts as ok, so an ordinary close returns success and only the setup hook
  // can change it.
  Result<void> run() override {
    DesktopShell& shell = *shell_;
    gtk_widget_show_all(shell.window);
    gtk_window_present(GTK_WINDOW(shell.window));
    struct Start {
      DesktopShell* shell;
      Result<void> result;
    } start{&shell, ok()};
    // The setup hook runs once the loop runs and before the page can send its first command.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
          auto& s = *static_cast<Start*>(p);
          // Runs on the GTK thread, so the window does not repaint or react until the hook
          // returns.
          s.result = s.shell->setup(s.shell->app);
          if (!s.result) {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          }
          // The page is loaded only here, after setup succeeded. The view is null if the window
          // was destroyed in the meantime.
          if (s.shell->view) webkit_web_view_load_uri(s.shell->view, std::string(kStartUrl).c_str());
          return G_SOURCE_REMOVE;
        },
        &start, nullptr);
    gtk_main();
    // Reached after a normal close and after a failed setup alike, so the queue is closed in both
    // cases.
    shell.queue->close();
    return start.result;
  }

 private:
  std::unique_ptr<DesktopShell> shell_;
};

}  // namespace

DesktopOptions desktop_options(int argc, const char* const* argv) {
  DesktopOptions options;
  // Starts at 1, since argv[0] is the program's name and not an option.
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == "--automation") options.automation = true;
  return options;
}

Result<std::unique_ptr<DesktopApp>> build_desktop_app(GeneratedContext ctx, Runtime& rt,
                                                      std::shared_ptr<Transport> transport, SetupHook setup,
                                                      DesktopOptions options) {
  // Set before GTK starts, because GTK takes the window's class from the program name during
  // initialisation.
  g_set_prgname("corvelline");
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
  gtk_window_set_default_icon_name("corvelline");
  // On the heap, so that its address stays the same when the pointer moves into GtkDesktopApp; the
  // handlers connected before that move keep using it.
  auto shell = std::make_unique<DesktopShell>();
  shell->context = std::move(ctx);
  shell->options = options;
  shell->runtime = &rt;
  shell->transport = std::move(transport);
  shell->setup = std::move(setup);
  const char* probe = std::getenv("CORVL_STARTUP_PROBE");
  // Unset, empty and "0" mean off; any other text turns the probe on, even "false".
  shell->probe = probe && *probe && std::string_view(probe) != "0";
  shell->app = make_gtk_app_handle(*shell);
  if (auto r = create_web_context(*shell); !r) return r.error();
  create_window(*shell);
  return std::unique_ptr<DesktopApp>(new GtkDesktopApp(std::move(shell)));
}

}  // namespace corvl
