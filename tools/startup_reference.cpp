// Start-up benchmark reference (not a test): a bare GTK window with one web view that loads a
// small page from a custom scheme, and prints the page's first paint the way the program does
// ("first-paint-epoch-ms T" on stdout). scripts/bench-startup.sh runs it beside the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

const char kPage[] = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Reference</title>
<style>
  body { margin: 0; font: 15px/1.5 sans-serif; background: #14151a; color: #e8e6e1; }
  main { max-width: 36rem; margin: 18vh auto; padding: 0 2rem; }
  h1 { font-size: 1.6rem; font-weight: 600; margin: 0 0 .5rem; }
  p { color: #a9a7a1; }
</style></head>
<body><main><h1>Reference window</h1><p>A small page served from a custom scheme.</p></main></body>
</html>
)HTML";

// The first paint entry, or the frame after load where the engine has no paint timing.
const char kProbe[] = R"JS((() => {
  let sent = false;
  const report = (t) => {
    if (sent) return;
    sent = true;
    window.webkit.messageHandlers.probe.postMessage(String(t));
  };
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) report(performance.timeOrigin + e.startTime);
    }).observe({ type: "paint", buffered: true });
  } catch (_) {}
  addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() => report(performance.timeOrigin + performance.now()))));
})();
)JS";

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::printf("first-paint-epoch-ms %s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", on_request, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), nullptr);
  WebKitUserScript* probe = webkit_user_script_new(kProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);

  // The program's compositing policy, so the two differ only in what they load.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
  gtk_main();
  return 0;
}
