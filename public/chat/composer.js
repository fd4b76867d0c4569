// The composer: Send enabled when there is something to send, Enter to send, the growing field,
// the placeholder, and the live-data nudge.
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { looksTimeSensitive } from "./live.js";

export const nudge = { liveNudgeBypass: false, liveForThisSend: false };

const MAX_FIELD_PX = 150;

// The send pipeline installs itself here.
let send = () => {};
export function onSend(fn) {
  send = fn;
}

export const isPictureModel = () => state.modelKind === "image";

export function syncComposerHint() {
  const input = $("input");
  if (!input) return;
  input.placeholder = isPictureModel() ? (state.editTarget ? "Describe the change to the selected picture…" : "Create image…") : "Ask anything…";
}

export function updateSendEnabled() {
  syncComposerHint();
  const btn = $("sendBtn");
  if (!btn) return;
  const file = state.pendingFile;
  const text = $("input").value.trim();
  btn.disabled = state.busy || state.scanning || !!(file && file.metaState && file.metaState.ok === false) || (!text && !file);
}

export function autogrow(el) {
  const field = el || $("input");
  field.style.height = "auto";
  field.style.height = `${Math.min(field.scrollHeight, MAX_FIELD_PX)}px`;
  updateSendEnabled();
}

export function onKey(e) {
  if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
    e.preventDefault();
    send();
  }
}

export const currentEntry = () => state.models.find((e) => e.model === state.currentModel) || null;
export const isGeminiTextModel = () => /google|gemini/i.test(state.modelVendor || "") && !isPictureModel();
export function modelSupportsLive() {
  if (isPictureModel()) return false;
  const e = currentEntry();
  if (e && typeof e.live === "boolean") return e.live;
  return isGeminiTextModel();
}

// Whether the nudge stops this send (it then shows).
export function nudgeStops(text) {
  if (nudge.liveNudgeBypass || Store.liveDataOn() || !text || !modelSupportsLive() || !looksTimeSensitive(text)) return false;
  showLiveNudge();
  return true;
}

// The live flag of the request being built; the one-send choices are used up.
export function takeLiveFlag() {
  const live = (Store.liveDataOn() || nudge.liveForThisSend) && modelSupportsLive();
  nudge.liveNudgeBypass = false;
  nudge.liveForThisSend = false;
  return live;
}

export const showLiveNudge = () => $("liveNudge").classList.remove("hidden");
export const hideLiveNudge = () => $("liveNudge").classList.add("hidden");

function liveNudgeUse() {
  hideLiveNudge();
  nudge.liveNudgeBypass = true;
  nudge.liveForThisSend = true;
  send();
}
function liveNudgeSkip() {
  hideLiveNudge();
  nudge.liveNudgeBypass = true;
  nudge.liveForThisSend = false;
  send();
}

export function shrinkComposer() {
  const input = $("input");
  input.value = "";
  input.style.height = "";
}

export const handlers = { autogrow, onKey, liveNudgeUse, liveNudgeSkip, sendMsg: () => send() };
