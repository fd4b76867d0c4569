// The status line under the composer: one short text, its detail and note cleared.
import { $ } from "./ui.js";

export function setStatus(text) {
  $("price").textContent = text;
  $("price").removeAttribute("title");
  $("priceNote").textContent = "";
}

// The line as the page starts, with nothing to say.
export const IDLE_STATUS = "ready";

// A line that stopped being true goes: the idle line replaces `text` when it is still shown.
export function clearStatus(text) {
  if ($("price").textContent === text) setStatus(IDLE_STATUS);
}
