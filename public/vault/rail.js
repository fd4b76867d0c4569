// The conversation rail. Stand-ins until the vault rail lands: a new conversation record and the
// list of saved ones; the row and import handlers do nothing yet.
import { esc, escAttr, uuid } from "../helpers.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";

export function newSession() {
  return { id: uuid(), title: "", model: state.currentModel, created: new Date().toISOString(), messages: [] };
}

export function renderSessions() {
  const list = $("sessions");
  if (!state.vaultOk) {
    list.innerHTML = `<div class="empty err">The encrypted store is not available — conversations are not saved.</div>`;
    return;
  }
  if (state.sessions.length === 0) {
    list.innerHTML = `<div class="empty">No saved conversations yet.</div>`;
    return;
  }
  const current = state.current;
  list.innerHTML = state.sessions
    .map((s) => {
      const id = escAttr(s.id);
      const cur = current && current.id === s.id ? " cur" : "";
      return (
        `<div class="swipe" data-id="${id}">` +
        `<button class="swipeact swipeexp" type="button" data-click="exportSession" data-click-pass="id" data-id="${id}">Export</button>` +
        `<button class="swipeact swipedel" type="button" data-click="deleteSession" data-click-pass="id" data-id="${id}">Delete</button>` +
        `<div class="session${cur}" data-click="openSession" data-click-pass="id" data-id="${id}">` +
        `<span class="st">${esc(s.title || "Untitled")}</span><span class="sc">${esc(String(Number(s.count) || 0))}</span>` +
        `<button class="sb" type="button" title="Export" data-click="exportSession" data-click-pass="id" data-id="${id}" data-stop>⤓</button>` +
        `<button class="sb" type="button" title="Delete" data-click="deleteSession" data-click-pass="id" data-id="${id}" data-stop>✕</button>` +
        `</div></div>`
      );
    })
    .join("");
}

const newChat = () => {};
const openSession = () => {};
const deleteSession = () => {};
const exportSession = () => {};
const pickImport = () => {};

export const handlers = { newChat, openSession, deleteSession, exportSession, pickImport };
