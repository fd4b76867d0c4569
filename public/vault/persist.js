// Saves the open conversation into the encrypted store after each answer or failed turn, and
// before a turn is sent.
import { Vault } from "../vault.js";
import { state } from "../shell/state.js";
import { setStatus } from "../shell/status.js";
import { standInFor, titleFrom } from "./conversation.js";
import { refreshSessions, showSaved, flashSaved } from "./rail.js";

// Saves `record` and redraws its rail row from the summary the save answers with (the whole rail
// when there is none).
async function saveAndShow(record) {
  const summary = await Vault.save(record);
  if (summary && typeof summary === "object" && summary.id === record.id) showSaved(summary);
  else await refreshSessions();
}

export async function persist(firstPrompt) {
  const cur = state.current;
  if (!cur) return false;
  if (!state.vaultOk) {
    setStatus("not saved — vault unavailable");
    return false;
  }
  if (!cur.title) cur.title = titleFrom(firstPrompt);
  cur.model = state.currentModel;
  cur.messages = state.messages;
  try {
    await saveAndShow(cur);
    flashSaved();
    return true;
  } catch (e) {
    console.error("save failed:", e);
    setStatus("save failed — see console");
    return false;
  }
}

// Stores the question before it is sent, with the stand-in in place of the answer.
export async function persistQuestion(firstPrompt, answer, text) {
  const cur = state.current;
  if (!cur || !state.vaultOk) return false;
  if (!cur.title) cur.title = titleFrom(firstPrompt);
  cur.model = state.currentModel;
  cur.messages = state.messages;
  try {
    await saveAndShow({ ...cur, messages: standInFor(state.messages, answer, text) });
    return true;
  } catch (e) {
    console.error("save failed:", e);
    return false;
  }
}
