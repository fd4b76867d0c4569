// Commands from the page: one script message handler in an isolated script world that only our
// scripts in the top frame of our origin can reach. Each message names its page load and call;
// the answer goes back to that load's bridge world.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/strict_json.hpp"
#include "desktop/bridge_scripts.hpp"
#include "desktop/desktop_shell.hpp"
#include "desktop/navigation_policy.hpp"
#include "desktop/reader_views.hpp"
#include "runtime/dispatch.hpp"

namespace corvl {

namespace {

std::string safe_dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Replies go to the page as scripts in the bridge world, as events do: the program makes and keeps
// no script value. A message's value lives in a context the engine makes for it, with a VM of its
// own that the engine ends after our handler; ended later through a reference of ours, that VM's
// destructor faulted, and reply values made in a context of our own broke the engine's string
// table within minutes.
void run_in_bridge_world(DesktopShell& shell, const std::string& script) {
  if (!shell.view) return;
  webkit_web_view_evaluate_javascript(shell.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

// The call `id` of the page load `page` answered: a load of the page that is gone ignores it.
std::string reply_script(const std::string& page, const Json& id, const Result<Json>& result) {
  return "window.__corvlBridge&&window.__corvlBridge.reply(" + safe_dump(Json(page)) + "," + safe_dump(id) + "," +
         (result ? "true," + safe_dump(Json(safe_dump(*result))) : "false," + safe_dump(Json(result.error_text()))) +
         ")";
}

// One reply to the page, answered once on the GTK thread whatever thread calls it; nowhere when
// the message named no page load. After the event loop has ended nothing is answered any more.
Answer make_answer(DesktopShell& shell, const Json& msg) {
  if (!msg.contains("page") || !msg["page"].is_string()) return [](Result<Json>) {};
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [s = &shell, queue = shell.queue, used, page = msg["page"].get<std::string>(),
          id = msg.contains("id") ? msg["id"] : Json(nullptr)](Result<Json> result) {
    if (used->exchange(true)) return;
    queue->post([s, script = reply_script(page, id, result)] { run_in_bridge_world(*s, script); });
  };
}

bool from_our_page(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && navigation_allowed(uri) && !std::string_view(uri).starts_with("blob:");
}

void begin_window_drag(DesktopShell& shell) {
  if (!shell.press.down || !shell.window) return;
  gtk_window_begin_move_drag(GTK_WINDOW(shell.window), static_cast<gint>(shell.press.button), shell.press.x_root,
                             shell.press.y_root, shell.press.time);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!from_our_page(shell.view) || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  auto msg = parse_json(text ? text : "");
  g_free(text);
  if (!msg || !msg->is_object()) return;
  handle_message(shell, *msg, make_answer(shell, *msg));
}

void add_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  static const char* const kAllow[] = {"corvl://app/*", nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, kAllow, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void handle_message(DesktopShell& shell, const Json& msg, Answer answer) {
  const std::string op = msg.contains("op") && msg["op"].is_string() ? msg["op"].get<std::string>() : "";
  if (op == "drag") {
    begin_window_drag(shell);
    return answer(Json(nullptr));
  }
  const auto unsaved = [&msg] { return unsaved_from_page(msg.contains("unsaved") ? msg["unsaved"] : Json()); };
  if (op == "hold-close") {
    shell.hold_close = msg.contains("on") && msg["on"].is_boolean() && msg["on"].get<bool>();
    shell.unsaved = unsaved();
    return answer(Json(nullptr));
  }
  if (op == "close") {  // the page has finished what it held the close for
    answer(Json(nullptr));
    shell.queue->post([s = &shell, left = unsaved()] { finish_close(*s, left); });
    return;
  }
  if (op == "reader-open" || op == "reader-close") {
    const std::string token = msg.contains("token") && msg["token"].is_string() ? msg["token"].get<std::string>() : "";
    if (op == "reader-close") {
      close_reader(shell, token);
      return answer(Json(nullptr));
    }
    auto opened = open_reader(shell, token);
    return opened ? answer(Json(nullptr)) : answer(opened.error());
  }
  if (op == "probe") {
    if (shell.probe && msg.contains("paint") && msg["paint"].is_number()) {
      std::printf("first-paint-epoch-ms %.3f\n", msg["paint"].get<double>());
      std::fflush(stdout);
    }
    return answer(Json(nullptr));
  }
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) return answer(err("malformed call"));
  const std::string cmd = msg["cmd"].get<std::string>();
  const Json args = msg.contains("args") ? msg["args"] : Json::object();
  if (shell.options.automation) {
    if (handle_e2e_call(shell, cmd, args, answer)) return;
    shell.calls.push_back(cmd);  // names only: arguments may hold the recovery phrase
  }
  try {
    if (!invoke_dispatch(CommandContext{shell.app, shell.transport}, cmd, args, answer))
      answer(err(not_found_text(cmd)));
  } catch (const std::exception& e) {
    answer(err(e.what()));
  }
}

void install_bridge(DesktopShell& shell, WebKitUserContentManager* manager) {
  g_signal_connect(manager, "script-message-received::corvl", G_CALLBACK(on_message), &shell);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kMessageHandler, kBridgeWorld);
  add_script(manager, kWorldBridgeScript, kBridgeWorld);
  add_script(manager, kPageBridgeScript, nullptr);
  if (shell.options.automation) {
    add_script(manager, kViolationRecorderScript, nullptr);
    const std::string limits = automation_limits_script(std::getenv("CORVL_E2E_SCAN_LIMIT_MS"));
    if (!limits.empty()) add_script(manager, limits.c_str(), nullptr);
  }
  if (shell.probe) add_script(manager, kPaintProbeScript, kBridgeWorld);
}

void deliver_event(DesktopShell& shell, const std::string& name, const std::string& payload_json) {
  run_in_bridge_world(shell, "window.__corvlBridge&&window.__corvlBridge.event(" + safe_dump(Json(name)) + "," +
                                 safe_dump(Json(payload_json)) + ")");
}

}  // namespace corvl
