// The status line under the composer: one short text, its detail and note cleared.
import { $ } from "./ui.js";

export function setStatus(text) {
  $("price").textContent = text;
  $("price").removeAttribute("title");
  $("priceNote").textContent = "";
}
