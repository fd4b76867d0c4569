// Saves the open conversation into the encrypted store, its title from the first question.
import { Vault } from "../vault.js";
import { state } from "../shell/state.js";

const TITLE_CHARS = 60;

export async function persist(titleSource) {
  const cur = state.current;
  if (!cur || !state.vaultOk) return false;
  if (!cur.title && titleSource) cur.title = Array.from(String(titleSource).trim()).slice(0, TITLE_CHARS).join("");
  cur.model = state.currentModel;
  cur.messages = state.messages;
  try {
    await Vault.save(cur);
    if (!state.sessions.some((s) => s.id === cur.id)) state.sessions.unshift({ id: cur.id, title: cur.title, count: cur.messages.length });
    return true;
  } catch (e) {
    console.error("[vault] save failed:", e);
    return false;
  }
}
