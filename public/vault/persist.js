// Saves the open conversation into the encrypted store after each answer or failed turn.
import { Vault } from "../vault.js";
import { state } from "../shell/state.js";
import { setStatus } from "../chat/view.js";
import { titleFrom } from "./conversation.js";
import { refreshSessions, showSaved, flashSaved } from "./rail.js";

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
    const summary = await Vault.save(cur);
    if (summary && typeof summary === "object" && summary.id === cur.id) showSaved(summary);
    else await refreshSessions();
    flashSaved();
    return true;
  } catch (e) {
    console.error("save failed:", e);
    setStatus("save failed — see console");
    return false;
  }
}
