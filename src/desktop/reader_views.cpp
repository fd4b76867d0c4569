#include "desktop/reader_views.hpp"

#include <algorithm>
#include <string>

#include "desktop/desktop_shell.hpp"

namespace corvl {

struct ReaderView {
  DesktopShell* shell;
  std::string token;
  WebKitWebView* view;
};

namespace {

std::string reader_url(std::string_view token) { return std::string(kReaderPage) + "#" + std::string(token); }

// The reader page itself, and nothing else: no other navigation, no window, no permission.
gboolean on_reader_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto& reader = *static_cast<ReaderView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && uri == reader_url(reader.token))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean on_reader_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void destroy(const std::shared_ptr<ReaderView>& reader) {
  g_signal_handlers_disconnect_by_data(reader->view, reader.get());
  g_object_unref(reader->view);
}

auto find(DesktopShell& shell, std::string_view token) {
  return std::find_if(shell.readers.begin(), shell.readers.end(), [&](const auto& r) { return r->token == token; });
}

std::shared_ptr<ReaderView> take(DesktopShell& shell, std::string_view token) {
  auto it = find(shell, token);
  if (it == shell.readers.end()) return nullptr;
  auto reader = *it;
  shell.readers.erase(it);
  return reader;
}

// Its web process ended (a crash, an out-of-memory kill) or its page did not load: the page
// learns it, and a new reader takes its place at the next picture.
void reader_ended(ReaderView* reader) {
  DesktopShell* shell = reader->shell;
  const std::string token = reader->token;
  // Not from inside the engine's signal.
  shell->queue->post([shell, token] {
    if (auto gone = take(*shell, token)) destroy(gone);
    deliver_event(*shell, "reader-ended", Json({{"token", token}}).dump());
  });
}

void on_reader_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  reader_ended(static_cast<ReaderView*>(data));
}

gboolean on_reader_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  reader_ended(static_cast<ReaderView*>(data));
  return TRUE;
}

void close_all(DesktopShell& shell) {
  auto readers = std::move(shell.readers);
  shell.readers.clear();
  for (const auto& r : readers) destroy(r);
}

// The readers of the page that was there go once the next one has taken its place: until then the
// old page still runs (its unload too) and may open one, and a load that fails leaves it in place.
void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) close_all(*static_cast<DesktopShell*>(data));
}

}  // namespace

bool reader_token_valid(std::string_view token) {
  return token.size() >= 8 && token.size() <= 64 &&
         std::all_of(token.begin(), token.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<void> open_reader(DesktopShell& shell, std::string_view token) {
  if (!reader_token_valid(token)) return err("bad reader token");
  if (find(shell, token) != shell.readers.end()) return ok();
  if (shell.readers.size() >= kMaxReaders) return err("too many readers");
  WebKitSettings* settings = new_view_settings(shell);
  // Not related to the window's view: a web process of its own. No content manager of the
  // bridge: nothing in it reaches the core.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view);
  auto reader = std::make_shared<ReaderView>(ReaderView{&shell, std::string(token), view});
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_reader_policy), reader.get());
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), reader.get());
  g_signal_connect(view, "permission-request", G_CALLBACK(on_reader_permission), reader.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_reader_process_ended), reader.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_reader_load_failed), reader.get());
  shell.readers.push_back(reader);
  webkit_web_view_load_uri(view, reader_url(token).c_str());
  return ok();
}

void close_reader(DesktopShell& shell, std::string_view token) {
  if (auto reader = take(shell, token)) destroy(reader);
}

void install_reader_views(DesktopShell& shell) {
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_page_load), &shell);
}

}  // namespace corvl
