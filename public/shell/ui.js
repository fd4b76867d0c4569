// Small page helpers every subsystem uses: element lookup, error text, sheets, the status chip.
import { sameServer as sameServerIn } from "../helpers.js";
import { state } from "./state.js";
import { toggleRail } from "./drawer.js";

export const $ = (id) => document.getElementById(id);
export const errText = (e) => (e && typeof e.message === "string" ? e.message : String(e));
export const sameServer = (a, b) => sameServerIn(a, b, state.serverAlternates);
export const cutChars = (s, n) => Array.from(String(s ?? "")).slice(0, n).join("");

// One sheet at a time; the reconnect overlay is not a sheet.
export function openScrim(id) {
  document.querySelectorAll(".scrim.open").forEach((s) => s.classList.remove("open"));
  toggleRail(false);
  $(id)?.classList.add("open");
}
export function closeScrim(id) {
  $(id)?.classList.remove("open");
}

// The title bar's status chip: a look (ok, wake, bad or none) and its text.
export function setChip(look, text) {
  const chip = $("mixChip");
  chip.classList.remove("ok", "wake", "bad");
  if (look) chip.classList.add(look);
  $("mixChipText").textContent = text;
}

// The title bar's model chip: the model's name and the line under it.
export function setModelChip(name, vendorLine) {
  $("modelName").textContent = name;
  $("modelVendor").textContent = vendorLine;
}
