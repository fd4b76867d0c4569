// Export downloads: our own destination, no silent overwrite, and a "download-done" event
// {ok, name, suggested[, error]} that tells the page how each of its downloads went.
#include <system_error>

#include "desktop/desktop_shell.hpp"
#include "desktop/downloads.hpp"
#include "runtime/log.hpp"

namespace corvl {

namespace {

// One per download, made in on_started and owned by the WebKitDownload it is attached to. `failed`
// also means that the failure has been reported.
struct DownloadState {
  DesktopShell* shell;
  std::string name;       // in the download folder
  std::string suggested;  // as the page asked for it
  bool failed = false;
};

void report(DownloadState& s, bool ok, const std::string& error) {
  s.shell->app->emit("download-done", download_done_payload(ok, s.name, s.suggested, error));
}

// The response's suggested name, for a download that fails before its destination is chosen.
std::string response_suggestion(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const gchar* name = response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
  return name ? name : "";
}

// Chooses where the file goes and returns TRUE to say that the destination question is settled,
// also when the download was cancelled instead.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& s = *static_cast<DownloadState*>(data);
  s.suggested = suggested ? suggested : "";
  std::filesystem::path dir = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto target = download_target(dir, suggested ? suggested : "", [](const std::filesystem::path& p) {
    std::error_code e;
    // Looks at the link itself and not its target, so a dangling symbolic link counts as a taken
    // name.
    return std::filesystem::exists(std::filesystem::symlink_status(p, e));
  });
  if (!target) {
    s.name = download_base_name(suggested ? suggested : "");
    // Must be set before the cancel below: cancelling makes WebKit emit "failed", and on_failed
    // would otherwise report the same download a second time.
    s.failed = true;
    report(s, false, target.error_text());
    webkit_download_cancel(download);
    return TRUE;
  }
  s.name = target->filename().string();
  gchar* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
  // The name was free when it was checked, but a file may appear before the write; WebKit then
  // fails the download instead of replacing that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  auto& s = *static_cast<DownloadState*>(data);
  if (s.failed) return;
  s.failed = true;
  // Empty when the failure came before on_decide_destination ran; the page still needs a name to
  // match the event to its download.
  if (s.suggested.empty()) s.suggested = response_suggestion(download);
  log_warn(kLogApp, "[download] failed");
  report(s, false, error ? error->message : "download failed");
}

// WebKit emits "finished" after "failed" too, so success is reported only if no failure was.
void on_finished(WebKitDownload*, gpointer data) {
  auto& s = *static_cast<DownloadState*>(data);
  if (!s.failed) report(s, true, "");
}

void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = new DownloadState{static_cast<DesktopShell*>(data), "", "", false};
  // The destroy function frees the state together with the download object, so the handlers
  // connected below can use the raw pointer.
  g_object_set_data_full(G_OBJECT(download), "corvl-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void install_download_handling(DesktopShell& shell) {
  g_signal_connect(shell.web_context, "download-started", G_CALLBACK(on_started), &shell);
}

}  // namespace corvl
