// Serves our scheme from the embedded table, off the GTK thread.
#include <libsoup/soup.h>

#include "desktop/desktop_shell.hpp"
#include "desktop/navigation_policy.hpp"
#include "desktop/page_server.hpp"

namespace corvl {

namespace {

inline constexpr const char* kScheme = "corvl";

// Carries a request's inputs to the worker thread and the result back. The task owns it, so it
// lives until `finish` is done.
struct Job {
  PageSource source;
  std::string path;
  Result<PageResponse> response;
};

// Touches only the job, since WebKit's objects belong to the GTK thread. The task itself reports
// TRUE even when serving failed: the failure travels in `job->response`.
void serve_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  job->response = serve_page_path(job->source, job->path);
  g_task_return_boolean(task, TRUE);
}

// Runs back in the main context that started the task, where the WebKit request may be used again.
void finish(GObject* source, GAsyncResult* result, gpointer) {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
  auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
  if (!job->response) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, job->response.error_text().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto& r = *job->response;
  // Read before the body is moved out below, which may leave `r.body` empty.
  gsize size = r.bytes().size();
  GBytes* bytes = nullptr;
  if (!r.stored.empty()) {
    // The table lives as long as the process; a large entry's pages go once WebKit has read it.
    bytes = g_bytes_new_with_free_func(
        r.stored.data(), size, [](gpointer e) { release_asset_pages(*static_cast<const AssetEntry*>(e)); },
        const_cast<AssetEntry*>(r.entry));
  } else {
    // WebKit reads the stream after this function returns, so the body moves to the heap and is
    // deleted with the bytes. `data()` is taken from the new string, because a short string keeps
    // its text inside the object and moving it changes the address.
    auto* body = new std::string(std::move(r.body));
    bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                       body);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!r.content_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", r.content_policy.c_str());
  }
  if (r.read_once()) soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<DesktopShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Recorded before the origin check, so an automation run also sees the requests that are
  // refused.
  if (shell->options.automation) shell->requests.emplace_back(uri ? uri : "");
  if (!navigation_allowed(uri ? uri : "")) {  // another host of our scheme
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not our origin");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null or empty path is served as "/".
  auto* job = new Job{PageSource{shell->context.assets, shell->context.index_script_hashes, shell->options.automation},
                      path && *path ? path : "/", Result<PageResponse>()};
  // The task holds a reference to the request until `finish` has run, and the running thread holds
  // one to the task, so our own can be dropped right after the start.
  GTask* task = g_task_new(request, nullptr, finish, nullptr);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, serve_in_thread);
  g_object_unref(task);
}

}  // namespace

// The handler keeps a plain pointer to `shell`, which must outlive the requests of this web
// context.
void register_asset_scheme(DesktopShell& shell) {
  webkit_web_context_register_uri_scheme(shell.web_context, kScheme, on_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace corvl
