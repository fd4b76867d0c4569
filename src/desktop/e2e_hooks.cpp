// Calls that only the end-to-end tests use, present only in automation mode.
#include <chrono>

#include "desktop/desktop_shell.hpp"
#include "vault/vault_writes.hpp"

namespace corvl {

namespace {

// Waits delayMs on the runtime, emits `event` `count` times (default 1) with {seq, value},
// then answers `value`: everything from a runtime thread, as real commands do.
Task<void> echo_later(std::shared_ptr<AppHandle> app, Json args, Answer answer) {
  try {
    const int delay = args.value("delayMs", 0);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(delay < 0 ? 0 : delay));
    co_await timer.async_wait(asio::use_awaitable);
    Json value = args.contains("value") ? args["value"] : Json(nullptr);
    if (args.contains("event") && args["event"].is_string()) {
      const int count = args.value("count", 1);
      for (int i = 0; i < count; ++i) app->emit(args["event"].get<std::string>(), Json{{"seq", i}, {"value", value}});
    }
    answer(std::move(value));
  } catch (const std::exception& e) {
    answer(err(e.what()));
  }
}

// The web view's stored data cleared from a runtime thread, as vault_purge_webdata does.
Task<void> purge_webdata(std::shared_ptr<AppHandle> app, Answer answer) {
  auto r = co_await app->purge_webdata();
  answer(r ? Result<Json>(Json(nullptr)) : Result<Json>(r.error()));
}

}  // namespace

bool handle_e2e_call(DesktopShell& shell, const std::string& cmd, const Json& args, Answer answer) {
  if (cmd == "e2e_echo") {
    asio::co_spawn(shell.runtime->executor(), echo_later(shell.app, args.is_object() ? args : Json::object(), answer),
                   asio::detached);
    return true;
  }
  if (cmd == "e2e_purge_webdata") {
    asio::co_spawn(shell.runtime->executor(), purge_webdata(shell.app, answer), asio::detached);
    return true;
  }
  if (cmd == "e2e_hold") {  // answered by the next e2e_release
    shell.held.push_back(std::move(answer));
    return true;
  }
  if (cmd == "e2e_release") {  // every held answer answered `value`, from a runtime thread; answers their count
    auto held = std::make_shared<std::vector<Answer>>(std::move(shell.held));
    shell.held.clear();
    answer(Json(held->size()));
    asio::post(shell.runtime->executor(), [held, value = args.contains("value") ? args["value"] : Json(nullptr)] {
      for (auto& a : *held) a(value);
    });
    return true;
  }
  if (cmd == "e2e_calls") {  // the page's command names so far
    answer(Json(shell.calls));
    return true;
  }
  if (cmd == "e2e_requests") {  // the addresses asked of our scheme so far
    answer(Json(shell.requests));
    return true;
  }
  if (cmd == "e2e_close_question") {  // the texts the close's message shows, read from it; null when none
    if (!shell.close_dialog) {
      answer(Json(nullptr));
      return true;
    }
    gchar* text = nullptr;
    gchar* secondary = nullptr;
    g_object_get(shell.close_dialog, "text", &text, "secondary-text", &secondary, nullptr);
    Json shown = {{"title", gtk_window_get_title(GTK_WINDOW(shell.close_dialog))},
                  {"text", text ? text : ""},
                  {"secondary", secondary ? secondary : ""}};
    g_free(text);
    g_free(secondary);
    answer(std::move(shown));
    return true;
  }
  if (cmd == "e2e_hold_vault_writes") {  // {on}: vault writes wait from now until released
    hold_vault_writes(args.is_object() && args.value("on", false));
    answer(Json(nullptr));
    return true;
  }
  if (cmd == "e2e_held_vault_writes") {  // how many vault writes wait at the hold
    answer(Json(held_vault_writes()));
    return true;
  }
  if (cmd == "e2e_close_window") {  // as if the user closed the window
    answer(Json(nullptr));
    shell.queue->post([s = &shell] {
      if (s->window) gtk_window_close(GTK_WINDOW(s->window));
    });
    return true;
  }
  return false;
}

}  // namespace corvl
