// The update sheet: the server no longer accepts this version, nothing else is usable until an update.
import { esc, safeHttpUrl } from "../helpers.js";
import { state } from "./state.js";
import { $ } from "./ui.js";
import { toggleRail } from "./drawer.js";
import { stopQrScan } from "./hooks.js";

// Everything but the update sheet stops taking input: the main column, the sheets and dialogs
// beside it, and the camera of a running QR scan.
function gateEverythingElse(sheet) {
  stopQrScan();
  toggleRail(false);
  document.querySelectorAll(".scrim.open").forEach((s) => s.classList.remove("open"));
  for (const el of document.body.children) {
    if (el !== sheet && el.tagName !== "SCRIPT") el.inert = true;
  }
}

export function showUpdateGate(update) {
  const u = update || {};
  const address = safeHttpUrl(u.url);
  const minimum = typeof u.minApp === "string" && u.minApp ? u.minApp : "a newer version";
  $("updText").innerHTML =
    `This version of Corvelline (${esc(state.appVersion)}) is no longer accepted by the server. ` +
    `Please install <b>${esc(minimum)}</b> or newer, then open the app again.`;
  const link = $("updLink");
  link.classList.toggle("hidden", address === "#");
  link.setAttribute("href", address);
  link.textContent = address === "#" ? "" : address;
  const sheet = $("updScrim");
  gateEverythingElse(sheet);
  sheet.classList.add("open");
}
