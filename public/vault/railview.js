// The rail's markup from the list of stored conversations.
import { esc, escAttr } from "../helpers.js";

export const UNAVAILABLE_TEXT =
  "Local vault unavailable in this browser — history won't persist this session. Chat still works. Open the console (⌥⌘I) to see the exact error.";
// The vault's key is in the system keyring, which is locked: the rail says so and what to do, and
// whether chat works meanwhile (the account's key may be in the same keyring).
export const LOCKED_TEXT =
  "History locked — unlock the system keyring. Your saved conversations come back here by themselves, and this conversation is saved then.";
export const lockedText = (chatWorks) =>
  `${LOCKED_TEXT} ${chatWorks ? "Chat still works." : "Sending waits for it too: your account's key is in the same keyring."}`;
export const EMPTY_TEXT = "No saved conversations yet. Your history is encrypted on this device — nothing leaves it.";

export function rowHtml(s, currentId) {
  const id = escAttr(s.id);
  const cur = currentId !== null && currentId === s.id ? " cur" : "";
  const count = Number.isFinite(Number(s.count)) ? Number(s.count) : 0;
  return (
    `<div class="swipe" data-id="${id}">` +
    `<button class="swipeact swipeexp" type="button" data-click="exportSession" data-click-pass="id" data-id="${id}">Export</button>` +
    `<button class="swipeact swipedel" type="button" data-click="deleteSession" data-click-pass="id" data-id="${id}">Delete</button>` +
    `<div class="session${cur}" data-click="openSession" data-click-pass="id" data-id="${id}">` +
    `<div class="sinfo"><div class="st">${esc(s.title)}</div><div class="sc"><span class="dia">◆</span> ${count} msgs</div></div>` +
    `<button class="sb" type="button" title="Export" data-click="exportSession" data-click-pass="id" data-id="${id}" data-stop>⤓</button>` +
    `<button class="sb" type="button" title="Delete" data-click="deleteSession" data-click-pass="id" data-id="${id}" data-stop>✕</button>` +
    `</div></div>`
  );
}

// A vault error that says the keyring holding its key is locked.
export const lockedOut = (text) => /^keychain error: .*\bkeyring\b.* is locked$/.test(String(text ?? ""));

export function railHtml({ vaultOk, locked = false, chatWorks = true, sessions, currentId = null }) {
  if (!vaultOk && locked) return `<div class="empty err">${esc(lockedText(chatWorks))}</div>`;
  if (!vaultOk) return `<div class="empty err">${esc(UNAVAILABLE_TEXT)}</div>`;
  if (!Array.isArray(sessions) || sessions.length === 0) return `<div class="empty">${esc(EMPTY_TEXT)}</div>`;
  return sessions.map((s) => rowHtml(s, currentId)).join("");
}

// The list after a save: the saved summary leaves its old place (`from`, -1 when new) and goes
// before the first entry that is not newer (`to`), so the list stays newest first.
export function placeSummary(sessions, summary) {
  const list = Array.isArray(sessions) ? sessions : [];
  const from = list.findIndex((s) => s && s.id === summary.id);
  const rest = from < 0 ? list.slice() : [...list.slice(0, from), ...list.slice(from + 1)];
  let to = rest.findIndex((s) => !(Number(s?.updated) > Number(summary.updated)));
  if (to < 0) to = rest.length;
  rest.splice(to, 0, summary);
  return { sessions: rest, from, to };
}
