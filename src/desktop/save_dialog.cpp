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

void on_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<DialogState> state(static_cast<DialogState*>(data));
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(state->dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(state->dialog));
  g_object_unref(state->dialog);
  state->complete(std::move(chosen));
}

}  // namespace

Task<Result<std::optional<std::filesystem::path>>> run_save_dialog(std::shared_ptr<MainQueue> queue,
                                                                   std::string suggested_name) {
  Chosen chosen = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Chosen)>(
      [queue, name = std::move(suggested_name)](auto handler) {
        using Handler = decltype(handler);
        auto done = std::make_shared<Handler>(std::move(handler));
        auto fired = std::make_shared<std::atomic<bool>>(false);
        Complete complete = [done, fired](Chosen c) {
          if (fired->exchange(true)) return;
          auto ex = asio::get_associated_executor(*done);
          asio::post(ex, [done, c = std::move(c)]() mutable { std::move(*done)(std::move(c)); });
        };
        // A closed queue drops the work: the guard below then answers "cancelled".
        struct Guard {
          Complete complete;
          bool armed = true;
          ~Guard() {
            if (armed) complete(std::nullopt);
          }
        };
        auto guard = std::make_shared<Guard>(Guard{complete});
        queue->post([name, complete, guard] {
          guard->armed = false;
          auto* dialog = gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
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
