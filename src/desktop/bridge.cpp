// Commands from the page: one script message handler with reply, in an isolated script world
// that only our scripts in the top frame of our origin can reach.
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

// The context our replies' values are made in, made on the GTK thread at the first reply and kept
// for the program's life. A message's value comes in a context the engine makes for that message
// alone, with a script VM of its own that the engine ends after our handler returns; a reference
// of ours to it would end that VM later, from our queue, where its destructor faults.
JSCContext* reply_context() {
  static JSCContext* const js = jsc_context_new();
  return js;
}

void send_reply(WebKitScriptMessageReply* reply, const Result<Json>& result) {
  if (result) {
    JSCValue* value = jsc_value_new_string(reply_context(), safe_dump(*result).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error_text().c_str());
  }
}

// One reply to the page, answered once on the GTK thread whatever thread calls it. The reply is
// all it holds, released on the GTK thread only: an answer dropped unanswered releases it there
// too, and the engine then answers the page with undefined. Once the event loop has ended
// (window closed) nothing is answered any more and the reply is left to the process's end.
struct PendingReply {
  std::shared_ptr<MainQueue> queue;
  WebKitScriptMessageReply* reply;
  std::atomic<bool> used{false};
  ~PendingReply() {
    if (!used) queue->post([reply = reply] { webkit_script_message_reply_unref(reply); });
  }
};

Answer make_answer(const std::shared_ptr<MainQueue>& queue, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>();
  pending->queue = queue;
  pending->reply = webkit_script_message_reply_ref(reply);
  return [pending](Result<Json> result) {
    if (pending->used.exchange(true)) return;
    pending->queue->post([reply = pending->reply, result = std::move(result)] {
      send_reply(reply, result);
      webkit_script_message_reply_unref(reply);
    });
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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<DesktopShell*>(data);
  Answer answer = make_answer(shell.queue, reply);
  if (!from_our_page(shell.view) || !jsc_value_is_string(value)) {
    answer(err("refused"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto msg = parse_json(text ? text : "");
  g_free(text);
  if (!msg || !msg->is_object()) {
    answer(err("malformed call"));
    return TRUE;
  }
  handle_message(shell, *msg, std::move(answer));
  return TRUE;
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
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, kBridgeWorld);
  g_signal_connect(manager, "script-message-with-reply-received::corvl", G_CALLBACK(on_message), &shell);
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
  if (!shell.view) return;
  const std::string script = "window.__corvlBridge&&window.__corvlBridge.event(" + safe_dump(Json(name)) + "," +
                             safe_dump(Json(payload_json)) + ")";
  webkit_web_view_evaluate_javascript(shell.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvl
