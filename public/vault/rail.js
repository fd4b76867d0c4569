// The conversation rail: the stored conversations, starting, opening, exporting and deleting them,
// and the end of a conversation (its full transcript downloaded, its tail kept).
import { Vault } from "../vault.js";
import { Handover } from "../handover.js";
import { uuid } from "../helpers.js";
import { state } from "../shell/state.js";
import { $, errText } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { renderThread, chooseModel } from "../shell/hooks.js";
import { railHtml, rowHtml, placeSummary } from "./railview.js";
import {
  newConversation,
  endsWithExport,
  keepTail,
  transcriptOf,
  sessionFilename,
  modelToOpen,
  transcriptSavedText,
  earlierPictures,
} from "./conversation.js";
import { saveDownload } from "./download.js";
import { makeCurrent, dropComposerExtras } from "./current.js";
import { markDeleted, unmarkDeleted, isDeleted } from "./deleted.js";
import { showHandover } from "./export.js";

const WAIT_NEW = "wait for the current answer to finish before starting a new chat";
const WAIT_SWITCH = "wait for the current answer to finish before switching chats";
const SAVED_MS = 1400;

export const newSession = () => newConversation({ id: uuid(), model: state.currentModel });

export function renderSessions() {
  $("sessions").innerHTML = railHtml({
    vaultOk: state.vaultOk,
    locked: state.vaultLocked || state.keyringLocked,
    chatWorks: !!state.account && !state.keyringLocked,
    sessions: state.sessions,
    currentId: state.current?.id ?? null,
  });
}

export async function refreshSessions() {
  if (state.vaultOk) state.sessions = await Vault.list();
  renderSessions();
}

// A save changes one conversation: its summary takes its place in the list and only its row is
// drawn again. The whole rail is drawn when it does not show the list it had.
export function showSaved(summary) {
  const { sessions, from, to } = placeSummary(state.sessions, summary);
  state.sessions = sessions;
  const rail = $("sessions");
  const rows = rail.children;
  const shown = sessions.length - (from < 0 ? 1 : 0);
  const old = from < 0 ? null : rows[from];
  if (!state.vaultOk || shown === 0 || rows.length !== shown || (old && old.dataset.id !== summary.id)) return renderSessions();
  const made = document.createElement("template");
  made.innerHTML = rowHtml(summary, state.current?.id ?? null);
  old?.remove();
  rail.insertBefore(made.content.firstChild, rows[to] ?? null);
}

let savedTimer = null;
export function flashSaved() {
  const mark = $("saveInd");
  mark.classList.add("on");
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => mark.classList.remove("on"), SAVED_MS);
}

// A long conversation leaves its full transcript in the download folder and keeps its last
// entries; nothing is trimmed unless the download reported success.
export async function endSession(conv) {
  if (!endsWithExport(conv)) return;
  let report;
  try {
    const text = Handover.serialize(transcriptOf(conv));
    report = await saveDownload(new Blob([text], { type: "text/markdown" }), sessionFilename(conv));
  } catch (e) {
    console.warn("[vault] transcript not saved, conversation kept whole:", errText(e));
    return;
  }
  // An export that was waiting for its download report stores nothing for a deleted conversation.
  const gone = isDeleted(conv.id);
  setStatus(transcriptSavedText(report?.name || sessionFilename(conv), { deleted: gone, pictures: earlierPictures(conv.messages) }));
  conv.messages = keepTail(conv.messages);
  if (state.current === conv) state.messages = conv.messages;
  if (!state.vaultOk || gone) return;
  try {
    await Vault.save(conv);
    await refreshSessions();
  } catch {
    /* the full conversation stays stored */
  }
}

// One switch at a time: a second click while a conversation is being ended does nothing.
let switching = false;
async function switchFrom(waitText, body) {
  if (state.busy) return setStatus(waitText);
  if (switching) return;
  switching = true;
  try {
    await body();
  } finally {
    switching = false;
  }
}

export function startFresh() {
  dropComposerExtras();
  makeCurrent(newSession());
  renderSessions();
  renderThread();
  $("input")?.focus();
}

export function newChat() {
  return switchFrom(WAIT_NEW, async () => {
    await endSession(state.current);
    if (state.busy) return setStatus(WAIT_NEW);
    startFresh();
  });
}

export function openSession(id) {
  return switchFrom(WAIT_SWITCH, async () => {
    if (state.current && state.current.id !== id) await endSession(state.current);
    if (state.busy) return setStatus(WAIT_SWITCH);
    let conv;
    try {
      conv = await Vault.load(id);
    } catch (e) {
      console.error("[vault] load failed:", e);
      return setStatus("load failed — see console");
    }
    if (!conv || typeof conv !== "object") return;
    dropComposerExtras();
    makeCurrent(conv);
    const entry = modelToOpen(conv, state.models);
    if (entry && entry.model !== state.currentModel) chooseModel(entry);
    renderSessions();
    renderThread();
  });
}

export async function deleteSession(id) {
  markDeleted(id);
  try {
    await Vault.remove(id);
  } catch (e) {
    unmarkDeleted(id);  // still stored, so it is saved again like any other
    console.error("[vault] delete failed:", e);
    return setStatus("delete failed — see console");
  }
  if (state.current && state.current.id === id) {
    if (state.busy) setStatus(WAIT_NEW);
    else startFresh();
  }
  try {
    await refreshSessions();
  } catch {
    renderSessions();
  }
}

export async function exportSession(id) {
  try {
    const conv = await Vault.load(id);
    if (!conv || !Array.isArray(conv.messages) || conv.messages.length === 0) return setStatus("nothing to export");
    showHandover(conv);
  } catch (e) {
    setStatus(`export failed: ${errText(e)}`);
  }
}

export const handlers = { newChat, openSession, deleteSession, exportSession };
