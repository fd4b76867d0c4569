// A locked keyring: the page asks again every few seconds and takes the account back by itself
// once the wallet reads.
import { Backend } from "../backend.js";
import { state } from "../shell/state.js";
import { refreshState, renderBal } from "../shell/refresh.js";
import { renderAccount } from "./dialog.js";

const LOOK_MS = 3000;
let timer = null;

export function watchKeyring() {
  if (timer !== null) return;
  const look = async () => {
    try {
      await Backend.localState();  // refused while the wallet's key cannot be had
    } catch {
      timer = setTimeout(look, LOOK_MS);
      return;
    }
    timer = null;
    await refreshState();
    renderBal();
    renderAccount();
    if (state.keyringLocked) watchKeyring();
  };
  timer = setTimeout(look, LOOK_MS);
}
