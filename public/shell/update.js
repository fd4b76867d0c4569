// The update sheet: the server no longer accepts this version, nothing else is usable until an update.
import { esc, safeHttpUrl } from "../helpers.js";
import { state } from "./state.js";
import { $ } from "./ui.js";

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
  $("app").inert = true;
  $("updScrim").classList.add("open");
}
