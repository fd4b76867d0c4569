// The window's answer when its page's web process ends (a crash, an out-of-memory kill): the page
// loads again and takes its state from the core and the vault as at a start. An end within
// kAgainWithin of such a load asks the user, in a native dialog, to reload or quit instead of looping.
#include <chrono>
#include <cstdio>

#include "desktop/desktop_shell.hpp"

namespace corvl {

namespace {

constexpr auto kAgainWithin = std::chrono::seconds(30);
constexpr int kReload = 1;
constexpr int kQuit = 2;

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

// The page loaded again after an end; the time is kept for the next end.
void load_page(DesktopShell& shell) {
  shell.page_restarted_at = std::chrono::steady_clock::now();
  if (shell.view) webkit_web_view_load_uri(shell.view, std::string(kStartUrl).c_str());
}

void on_ask_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  shell.page_end_dialog = nullptr;
  if (response == kQuit) {
    if (shell.window) gtk_window_close(GTK_WINDOW(shell.window));
    return;
  }
  load_page(shell);  // Reload, or the dialog closed without a choice: the window is not left dead
}

void ask_reload_or_quit(DesktopShell& shell, const char* reason) {
  if (shell.page_end_dialog || !shell.window) return;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "The page stopped again");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "Its web process ended twice within %lld seconds (last: %s). Reload the page, or quit.",
      static_cast<long long>(kAgainWithin.count()), reason);
  gtk_window_set_title(GTK_WINDOW(dialog), "Corvelline: the page stopped");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Quit", kQuit);
  GtkWidget* reload = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Reload", kReload);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kReload);
  g_signal_connect(dialog, "response", G_CALLBACK(on_ask_answer), &shell);
  shell.page_end_dialog = dialog;
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(reload);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  const char* why = reason_text(reason);
  std::fprintf(stderr, "web process ended: %s\n", why);
  std::fflush(stderr);
  // The page that held the close is gone: a close now goes at once, and the next page asks again.
  shell.hold_close = false;
  if (shell.closing) {  // the close under way ends the window, or the page comes back when it stays
    shell.page_ended_in_close = true;
    return;
  }
  const auto& last = shell.page_restarted_at;
  if (last && std::chrono::steady_clock::now() - *last < kAgainWithin) {
    ask_reload_or_quit(shell, why);
    return;
  }
  // Not from inside the engine's signal: the new load starts once it has returned.
  shell.queue->post([s = &shell] { load_page(*s); });
}

}  // namespace

void reload_page_after_close(DesktopShell& shell) {
  if (!shell.page_ended_in_close) return;
  shell.page_ended_in_close = false;
  load_page(shell);
}

void install_page_restart(DesktopShell& shell) {
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
}

}  // namespace corvl
