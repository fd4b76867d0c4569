// Importing a handover file from the rail: plain files at once, encrypted ones after their passphrase.
import { Vault, PassphraseCrypto } from "../vault.js";
import { Handover } from "../handover.js";
import { uuid } from "../helpers.js";
import { state } from "../shell/state.js";
import { $, openScrim, closeScrim } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { renderThread } from "../shell/hooks.js";
import { importedConversation } from "./conversation.js";
import { makeCurrent } from "./current.js";
import { refreshSessions, renderSessions, flashSaved } from "./rail.js";
import { markUnsaved, SAVE_FAILED } from "./persist.js";

const FOCUS_MS = 50;
let pendingText = null;
let decrypting = false;

const dialogStatus = (text) => ($("impStatus").textContent = text);

function pickImport() {
  $("importFile").click();
}

// Replaces the open conversation without ending it; a failed save is shown and the list redrawn.
export async function importText(text) {
  const conv = importedConversation(Handover.parse(text), { id: uuid(), model: state.currentModel });
  if (!conv) return setStatus("no conversation found in that file");
  if (state.busy) return setStatus("wait for the current answer to finish before importing");
  makeCurrent(conv);
  let shown = "imported ✓";
  if (!state.vaultOk) {
    markUnsaved(conv);
    shown = "not saved — vault unavailable";
  }
  else {
    try {
      await Vault.save(conv);
      flashSaved();
    } catch (e) {
      markUnsaved(conv, e);
      console.error("save failed:", e);
      shown = SAVE_FAILED;
    }
  }
  try {
    await refreshSessions();
  } catch {
    renderSessions();
  }
  renderThread();
  setStatus(shown);
}

async function importHandover(e) {
  const input = e?.target;
  const file = input?.files?.[0];
  if (input) input.value = "";
  if (!file) return;
  let text;
  try {
    text = await file.text();
  } catch {
    return setStatus("could not read that file");
  }
  if (!PassphraseCrypto.isEnvelope(text)) return importText(text);
  pendingText = text;
  $("impPass").value = "";
  dialogStatus("");
  openScrim("impScrim");
  setTimeout(() => $("impPass").focus(), FOCUS_MS);
}

function closeImport() {
  pendingText = null;
  closeScrim("impScrim");
}

async function decryptImport() {
  if (decrypting) return;
  const pass = $("impPass").value;
  if (!pass) return dialogStatus("Enter the passphrase.");
  if (pendingText === null) return closeImport();
  decrypting = true;
  dialogStatus("decrypting…");
  let plain;
  try {
    plain = await PassphraseCrypto.decrypt(pendingText, pass);
  } catch {
    dialogStatus("Wrong passphrase or corrupted file.");
    return;
  } finally {
    decrypting = false;
  }
  closeImport();
  await importText(plain);
}

export const handlers = { pickImport, importHandover, closeImport, decryptImport };
