// Opening the vault: at start, and again once the keyring that keeps its key is unlocked. Then
// the rail lists the stored conversations and what was held meanwhile is saved.
import { Vault } from "../vault.js";
import { state } from "../shell/state.js";
import { errText } from "../shell/ui.js";
import { lockedOut } from "./railview.js";
import { renderSessions } from "./rail.js";
import { adoptUnsaved, saveUnsaved } from "./persist.js";

const LOOK_MS = 3000;
let timer = null;

async function tryOpen() {
  try {
    await Vault.init();
  } catch (e) {
    state.vaultOk = false;
    state.vaultLocked = lockedOut(errText(e));
    return e;
  }
  state.vaultOk = true;
  state.vaultLocked = false;
  try {
    state.sessions = await Vault.list();
  } catch {
    state.sessions = [];
  }
  await adoptUnsaved();
  return null;
}

export async function openVault() {
  const e = await tryOpen();
  if (!e) return;
  console.error("vault init failed:", e);
  if (state.vaultLocked) watchVault();
}

// While the keyring is locked the vault is tried again every few seconds.
export function watchVault() {
  if (timer !== null || state.vaultOk) return;
  const look = async () => {
    const e = await tryOpen();
    timer = null;
    if (e) {
      if (state.vaultLocked || state.keyringLocked) timer = setTimeout(look, LOOK_MS);
      return;
    }
    renderSessions();
    await saveUnsaved();
  };
  timer = setTimeout(look, LOOK_MS);
}
