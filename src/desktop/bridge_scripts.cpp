/*
 * These scripts carry calls, replies and events between the page and the program across two script
 * worlds that share only the DOM. A call becomes a DOM event with JSON text in the page world; the
 * bridge world adds the identity of its page load and posts it to the message handler. Replies and
 * events come back through window.__corvlBridge and return as DOM events. The remaining scripts
 * serve automation and the paint probe.
 */
#include "desktop/bridge_scripts.hpp"

namespace corvl {

// Each call gets the next number and waits in pending until the reply with that number settles it;
// arguments that cannot be turned into JSON reject before anything is registered. A reply's value
// is JSON text inside JSON, hence the second parse. Events go to a copy of the listener set, so a
// callback may unsubscribe during delivery, and one that throws is rethrown from a timer so the
// others still run. Each listen wraps its callback, so registering a function twice gives two
// entries, removed separately.
const char* const kPageBridgeScript = R"JS((() => {
  "use strict";
  if (window.top !== window || window.__shell) return;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let seq = 0;
  const call = (msg) => new Promise((resolve, reject) => {
    const id = ++seq;
    let text;
    try {
      text = JSON.stringify(Object.assign({ id }, msg));
    } catch (e) {
      reject(String(e && e.message ? e.message : e));
      return;
    }
    pending.set(id, { resolve, reject });
    doc.dispatchEvent(new CustomEvent("corvl-bridge:call", { detail: text }));
  });
  doc.addEventListener("corvl-bridge:reply", (e) => {
    if (typeof e.detail !== "string") return;
    const m = JSON.parse(e.detail);
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(JSON.parse(m.value));
    else p.reject(m.error);
  });
  doc.addEventListener("corvl-bridge:event", (e) => {
    if (typeof e.detail !== "string") return;
    const m = JSON.parse(e.detail);
    const set = listeners.get(m.name);
    if (!set || set.size === 0) return;
    const payload = JSON.parse(m.payload);
    for (const cb of [...set]) {
      try {
        cb(payload);
      } catch (err) {
        setTimeout(() => { throw err; });
      }
    }
  });
  const invoke = (cmd, args) => call({ cmd: String(cmd), args: args === undefined ? {} : args });
  const listen = (name, cb) => {
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Set());
    const entry = (payload) => cb(payload);
    listeners.get(key).add(entry);
    return Promise.resolve(() => { listeners.get(key).delete(entry); });
  };
  const startDragging = () => call({ op: "drag" });
  const holdClose = (on, unsaved) => call({ op: "hold-close", on: on === true, unsaved: Array.isArray(unsaved) ? unsaved : [] });
  const closeNow = (unsaved) => call({ op: "close", unsaved: Array.isArray(unsaved) ? unsaved : [] });
  const openReader = (token) => call({ op: "reader-open", token: String(token) });
  const closeReader = (token) => call({ op: "reader-close", token: String(token) });
  const fixed = (o) => Object.freeze(o);
  Object.defineProperty(window, "__shell", {
    value: fixed({ core: fixed({ invoke }), event: fixed({ listen }), window: fixed({ startDragging, holdClose, closeNow, openReader, closeReader }) }),
  });
  Object.defineProperty(window, "__shellInternals", { value: fixed({ invoke }) });
})();
)JS";

// The load's identity is 16 random bytes as 32 hex digits. It is written over any page field
// already in the message, and reply drops answers meant for another load, whose call numbers also
// start at 1 and could match. Whatever is not text holding a JSON object is ignored. The post
// function sends text unchanged, without the identity, so such a message gets no reply.
const char* const kWorldBridgeScript = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "corvl:" || location.host !== "app") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvl;
  if (!handler) return;
  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(detail) }));
  // This load of the page: the core answers each call to the load that made it.
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
  doc.addEventListener("corvl-bridge:call", (e) => {
    const text = e.detail;
    if (typeof text !== "string") return;
    let msg;
    try {
      msg = JSON.parse(text);
    } catch (_) {
      return;
    }
    if (!msg || typeof msg !== "object" || Array.isArray(msg)) return;
    msg.page = page;
    handler.postMessage(JSON.stringify(msg));
  });
  Object.defineProperty(window, "__corvlBridge", {
    value: Object.freeze({
      event(name, payload) { send("corvl-bridge:event", { name, payload }); },
      reply(load, id, ok, value) {
        if (load !== page) return;
        send("corvl-bridge:reply", ok ? { id, ok: true, value: typeof value === "string" ? value : "null" } : { id, ok: false, error: String(value) });
      },
      post(text) { handler.postMessage(text); },
    }),
  });
})();
)JS";

// The array is live: violations after the property is defined still show up in it.
const char* const kViolationRecorderScript = R"JS((() => {
  const seen = [];
  Object.defineProperty(window, "__e2eViolations", { value: seen });
  document.addEventListener("securitypolicyviolation", (e) => {
    seen.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
  });
})();
)JS";

// Reports once, whichever comes first: a paint entry, including one from before the observer
// started, or the second animation frame after load for engines that give no such entry. Adding
// timeOrigin turns a time relative to the page into milliseconds since the epoch.
const char* const kPaintProbeScript = R"JS((() => {
  let sent = false;
  const report = (t) => {
    if (sent || !window.__corvlBridge) return;
    sent = true;
    window.__corvlBridge.post(JSON.stringify({ id: 0, op: "probe", paint: t }));
  };
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) report(performance.timeOrigin + e.startTime);
    }).observe({ type: "paint", buffered: true });
  } catch (_) {}
  addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() => report(performance.timeOrigin + performance.now()))));
})();
)JS";

std::string automation_limits_script(const char* scan_limit_ms) {
  if (!scan_limit_ms) return "";
  const std::string_view v(scan_limit_ms);
  // Refusing a leading zero also refuses 0 itself. Eight digits at most keep the sum below
  // 100000000, which fits an unsigned long of 32 bits.
  if (v.empty() || v.size() > 8 || v.front() == '0') return "";
  unsigned long ms = 0;
  for (char c : v) {
    // Only digits pass, and the script is built from the parsed number, so no text of the setting
    // reaches it.
    if (c < '0' || c > '9') return "";
    ms = ms * 10 + static_cast<unsigned long>(c - '0');
  }
  // The limit is one day, 24 * 3600 * 1000. The length check alone would let 86400001 through.
  if (ms > 86400000) return "";
  return "window.__corvlLimits = Object.freeze({ scanMs: " + std::to_string(ms) + " });";
}

}  // namespace corvl
