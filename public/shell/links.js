// Links out of the page.
import { Backend, isNative } from "../backend.js";
import { safeHttpUrl } from "../helpers.js";
import { errText } from "./ui.js";

// Only http(s) addresses leave, through the core or else the web view's own opener. Gives null once
// the address was handed to a browser, else why it was not: the application's window opens no
// other window, so there only the core's opener counts.
export async function openOutside(address) {
  if (safeHttpUrl(address) === "#") return "not an http(s) address";
  try {
    await Backend.openExternal(address);
    return null;
  } catch (e) {
    const why = errText(e) || "the browser could not be started";
    try {
      window.open(address, "_blank", "noopener");
    } catch {
      return why;
    }
    return isNative() ? why : null;
  }
}

export function openLink(address) {
  openOutside(address);
  return false;
}

export const handlers = { openLink };
