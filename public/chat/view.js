// The conversation view. Stand-ins until the chat view lands: the empty thread (connecting
// screen or brand mark), the footer status, the terms gate's arming and external links.
import { Backend } from "../backend.js";
import * as Store from "../stores.js";
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { emptyConnectingHTML, emptyLogoHTML, startConnType, endBoot } from "../route/connecting.js";

export function setStatus(text) {
  $("price").textContent = text;
  $("price").removeAttribute("title");
}
export function threadFollowInit() {
  state.devCost = Store.devCostStored();
}
export function renderThread() {
  const col = $("threadCol");
  if (state.messages.length === 0) {
    if (state.mixOn && !state.mixConnected) {
      if (!$("connCons")) {
        col.innerHTML = emptyConnectingHTML();
        startConnType();
      }
      return;
    }
    col.innerHTML = emptyLogoHTML();
    endBoot(600);
    return;
  }
  endBoot(0);
}
// The terms gate waits for the phone splash to end.
export function armTermsGate() {
  if (document.documentElement.classList.contains("boot")) state.termsDeferred = true;
}
export function openLink(address) {
  Backend.openExternal(address).catch(() => {});
  return false;
}

export const handlers = { openLink };
