// Saves the open conversation into the encrypted store after each answer or failed turn, and
// before a turn is sent. A conversation whose save did not happen stays marked and is saved again
// at the next chance; a deleted one is never saved again.
import { Vault } from "../vault.js";
import { Backend } from "../backend.js";
import { unsavedSet } from "../unsaved.js";
import { state } from "../shell/state.js";
import { setStatus, clearStatus } from "../shell/status.js";
import { titleFrom } from "./conversation.js";
import { isDeleted } from "./deleted.js";
import { refreshSessions, showSaved, flashSaved, startFresh } from "./rail.js";

// Saves `record` and redraws its rail row from the summary the save answers with (the whole rail
// when there is none). A conversation deleted while its save was on its way gets no row.
async function saveAndShow(record) {
  const summary = await Vault.save(record);
  if (isDeleted(record.id)) return;
  if (summary && typeof summary === "object" && summary.id === record.id) showSaved(summary);
  else await refreshSessions();
}

// Why nothing can be stored while the vault is shut.
const vaultDown = () => (state.vaultLocked || state.keyringLocked ? "the system keyring is locked" : "the vault is unavailable");

export const SAVE_FAILED = "save failed — see console";
const NOT_SAVED = "not saved — vault unavailable";

// Saves on their way, each with its conversation (and its marking when it fails).
const onTheirWay = new Map();
const SAVE_ON_ITS_WAY = "its save is still on its way";

// What a close that cannot wait longer names: the unsaved conversations and those whose save is
// still on its way.
function notStored() {
  const list = unsaved.list();
  for (const conv of new Set(onTheirWay.values()))
    if (!list.some((u) => u.id === conv.id)) list.push({ id: conv.id, title: conv.title || "", why: SAVE_ON_ITS_WAY });
  return list;
}

// While a save is on its way or any conversation is unsaved, the close of the window waits for
// the page, which names what is still not stored.
const holdClose = () => Backend.holdWindowClose(unsaved.size > 0 || onTheirWay.size > 0, notStored());

// The open conversation is passed over while its answer is on its way: its own save follows. One
// marked in an ended page and opened here since is saved as it is open now.
const isOpen = (conv) => !!state.current && conv.id === state.current.id;
const unsaved = unsavedSet({
  save: (conv) => (state.vaultOk ? saveAndShow(isOpen(conv) ? state.current : conv) : Promise.reject(new Error(vaultDown()))),
  wait: (conv) => !state.vaultOk || (isOpen(conv) && state.busy),
  gone: (conv) => isDeleted(conv.id),
  onChange: (left) => {
    holdClose();
    if (left > 0) return;
    clearStatus(SAVE_FAILED);
    clearStatus(NOT_SAVED);
  },
});

async function onItsWay(save) {
  const conv = state.current;
  const going = save();
  if (conv) onTheirWay.set(going, conv);
  holdClose();
  try {
    return await going;
  } finally {
    onTheirWay.delete(going);
    holdClose();
  }
}

// A save made elsewhere (an import) that did not happen.
export const markUnsaved = (conv, why) => unsaved.mark(conv, why ?? (state.vaultOk ? "" : vaultDown()));

// The conversations whose save failed in a page that has ended, marked here to be saved again.
export async function adoptUnsaved() {
  let held;
  try {
    held = await Vault.unsaved();
  } catch {
    return;
  }
  for (const { session, why } of Array.isArray(held) ? held : [])
    if (session && typeof session.id === "string" && !unsaved.has(session.id) && !isDeleted(session.id)) unsaved.mark(session, why);
}

// Every conversation still marked, saved now (the vault has just opened, or the window closes).
export function saveUnsaved() {
  holdClose();
  return unsaved.flush();
}

// A close of the window first lets the saves on their way land and saves what is still marked;
// the desktop layer asks the user about whatever still is not stored.
export function installSaveAtClose() {
  Backend.onWindowClosing(async () => {
    try {
      await Promise.allSettled([...onTheirWay.keys()]);
      await unsaved.flush();
    } finally {
      Backend.closeWindow(unsaved.list());
    }
  });
}

export const persist = (firstPrompt) => onItsWay(() => persistNow(firstPrompt));

async function persistNow(firstPrompt) {
  const cur = state.current;
  if (!cur) return false;
  // Deleted while its answer was on its way: the answer is not stored, and the new conversation
  // the delete asked for begins now.
  if (isDeleted(cur.id)) {
    if (!state.busy) startFresh();
    return false;
  }
  if (!cur.title) cur.title = titleFrom(firstPrompt);
  cur.model = state.currentModel;
  cur.messages = state.messages;
  if (!state.vaultOk) {
    unsaved.mark(cur, vaultDown());
    setStatus(NOT_SAVED);
    return false;
  }
  try {
    await saveAndShow(cur);
  } catch (e) {
    // Deleted while this save was on its way: the store refused it, as it should.
    if (isDeleted(cur.id)) return false;
    unsaved.mark(cur, e);
    console.error("save failed:", e);
    setStatus(SAVE_FAILED);
    return false;
  }
  if (isDeleted(cur.id)) return false;
  unsaved.forget(cur.id);
  flashSaved();
  if (unsaved.size > 0) unsaved.flush();
  return true;
}

// Stores the question before it is sent, with the stand-in in place of the answer (as every save does).
export const persistQuestion = (firstPrompt) => onItsWay(() => persistQuestionNow(firstPrompt));

async function persistQuestionNow(firstPrompt) {
  const cur = state.current;
  if (!cur || !state.vaultOk || isDeleted(cur.id)) return false;
  if (!cur.title) cur.title = titleFrom(firstPrompt);
  cur.model = state.currentModel;
  cur.messages = state.messages;
  try {
    await saveAndShow(cur);
    return true;
  } catch (e) {
    if (!isDeleted(cur.id)) console.error("save failed:", e);
    return false;
  }
}
