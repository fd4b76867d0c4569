// Back from a pause: a short one asks the poll, a longer one rebuilds the route.
import { isNative } from "../backend.js";
import * as R from "../route.js";
import { state } from "../shell/state.js";
import { invoiceCheck } from "../shell/hooks.js";
import { appResumed } from "./overlay.js";
import { refreshRoute } from "./path.js";

let hiddenAt = 0;

export async function onVisibilityChange() {
  if (document.visibilityState === "hidden") {
    hiddenAt = Date.now();
    return;
  }
  if (!isNative() || !state.mixOn) return;
  const away = hiddenAt ? Date.now() - hiddenAt : 0;
  hiddenAt = 0;
  if (state.everConnected && away > R.SHORT_PAUSE_MS) await appResumed(away);
  else refreshRoute();
  invoiceCheck();
}

export function installVisibilityHandler() {
  document.addEventListener("visibilitychange", onVisibilityChange);
}
