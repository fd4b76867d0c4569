/*
 * Shows a GTK save dialog from the main queue and hands its answer back to the awaiting coroutine.
 * The queued work builds the dialog and gives its state to the response signal; the response
 * handler reads the chosen file, frees dialog and state, and completes. If the work is dropped
 * unrun, the guard object completes with no file instead. Both paths share one completion that
 * fires once and resumes the caller on its own executor, not on the GTK thread.
 */
#include "desktop/save_dialog.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>

namespace corvl {

namespace {

using Chosen = std::optional<std::filesystem::path>;
using Complete = std::function<void(Chosen)>;

struct DialogState {
  GtkFileChooserNative* dialog = nullptr;
  Complete complete;
};

// Takes ownership of the state, so it must run once per dialog. Any response but accept, or a file
// without a local name, leaves `chosen` empty, which the caller reads as cancelled.
void on_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(state->dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  // The file name has to be read before this. Destroying does not release our reference from the
  // dialog's creation; the unref does.
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(state->dialog));
  g_object_unref(state->dialog);
  state->complete(std::move(chosen));
}

// Answers "cancelled" when the work it rides with is dropped unrun (a closed queue); disarmed
// once the dialog is shown. Never copied, so only the one shared instance can answer.
struct Unshown {
  explicit Unshown(Complete c) : complete(std::move(c)) {}
  Unshown(const Unshown&) = delete;
  Unshown& operator=(const Unshown&) = delete;
  ~Unshown() {
    if (armed) complete(std::nullopt);
  }
  Complete complete;
  bool armed = true;
};

}  // namespace

std::string dialog_name_text(const std::string& name) {
  gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

Task<Result<std::optional<std::filesystem::path>>> run_save_dialog(std::shared_ptr<MainQueue> queue,
                                                                   std::string suggested_name,
                                                                   std::function<GtkWindow*()> owner) {
  Chosen chosen = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Chosen)>(
      [queue, name = dialog_name_text(suggested_name), owner = std::move(owner)](auto handler) {
        using Handler = decltype(handler);
        // The handler can be moved but not copied, while std::function needs a copyable callable;
        // the shared pointer lets every copy of `complete` reach the one handler.
        auto done = std::make_shared<Handler>(std::move(handler));
        auto fired = std::make_shared<std::atomic<bool>>(false);
        Complete complete = [done, fired](Chosen c) {
          // The handler is used up by its call, so a second answer must stop here.
          if (fired->exchange(true)) return;
          auto ex = asio::get_associated_executor(*done);
          asio::post(ex, [done, c = std::move(c)]() mutable { std::move(*done)(std::move(c)); });
        };
        auto unshown = std::make_shared<Unshown>(complete);
        queue->post([name, complete, unshown, owner] {
          // From here the response signal gives the answer, and dropping this work no longer means
          // "cancelled".
          unshown->armed = false;
          GtkWindow* parent = owner ? owner() : nullptr;
          auto* dialog = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
          // While it is open the window takes no input: no key or click reaches the page to ask again.
          gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
          gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
          gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
          auto* state = new DialogState{dialog, complete};
          g_signal_connect(dialog, "response", G_CALLBACK(on_response), state);
          gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        });
      },
      asio::use_awaitable);
  co_return chosen;
}

}  // namespace corvl
