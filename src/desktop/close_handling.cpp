// The window's close while the page holds it: the page saves what it still holds; whatever is
// still not stored after that (or after the grace time) is named in a native message, and the
// user keeps the window open or closes it.
#include "desktop/desktop_shell.hpp"
#include "desktop/save_dialog.hpp"

namespace corvl {

namespace {

// A page that holds the close gets the "window-closing" event and this long to answer "close".
constexpr guint kCloseGraceMs = 5000;

enum Choice : gint { kKeepOpen = 1, kCloseAnyway = 2 };

void on_unsaved_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  shell.close_dialog = nullptr;
  shell.closing = false;
  if (response == kCloseAnyway && shell.window) gtk_widget_destroy(shell.window);
  else reload_page_after_close(shell);
}

void set_texts(GtkWidget* dialog, const std::vector<UnsavedConversation>& unsaved) {
  const UnsavedMessage m = unsaved_message(unsaved);
  g_object_set(dialog, "text", dialog_name_text(m.heading).c_str(), "secondary-text", dialog_name_text(m.body).c_str(),
               nullptr);
}

void ask_about_unsaved(DesktopShell& shell, const std::vector<UnsavedConversation>& unsaved) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell.window),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "");
  gtk_window_set_title(GTK_WINDOW(dialog), "Not saved — Corvelline");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Close without saving", kCloseAnyway);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Keep window open", kKeepOpen);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kKeepOpen);
  set_texts(dialog, unsaved);
  g_signal_connect(dialog, "response", G_CALLBACK(on_unsaved_answer), &shell);
  shell.close_dialog = dialog;
  gtk_widget_show_all(dialog);
}

}  // namespace

gboolean hold_window_close(DesktopShell& shell) {
  if (shell.close_dialog) return TRUE;  // the question is on screen
  if (!shell.hold_close || shell.closing || !shell.view) return FALSE;
  shell.closing = true;
  deliver_event(shell, "window-closing", "null");
  shell.close_timer = g_timeout_add(kCloseGraceMs, +[](gpointer p) -> gboolean {
    auto& s = *static_cast<DesktopShell*>(p);
    s.close_timer = 0;
    finish_close(s, s.unsaved);
    return G_SOURCE_REMOVE;
  }, &shell);
  return TRUE;
}

void finish_close(DesktopShell& shell, const std::vector<UnsavedConversation>& unsaved) {
  if (shell.close_timer) {
    g_source_remove(shell.close_timer);
    shell.close_timer = 0;
  }
  if (!shell.window) return;
  if (unsaved.empty()) {
    gtk_widget_destroy(shell.window);  // everything is stored
    return;
  }
  if (shell.close_dialog) {
    set_texts(shell.close_dialog, unsaved);  // the page's later word
    return;
  }
  ask_about_unsaved(shell, unsaved);
}

}  // namespace corvl
