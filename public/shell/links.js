// Links out of the page.
import { Backend, isNative } from "../backend.js";
import { safeHttpUrl } from "../helpers.js";
import { errText } from "./ui.js";

// Only http(s) addresses leave, through the core; outside the application through the web view's
// own opener (the application's window opens no other). Gives null once the address was handed to
// the system browser, else why it was not.
export async function openOutside(address) {
  if (safeHttpUrl(address) === "#") return "not an http(s) address";
  try {
    await Backend.openExternal(address);
    return null;
  } catch (e) {
    if (isNative()) return errText(e) || "the system browser could not be started";
    try {
      window.open(address, "_blank", "noopener");
      return null;
    } catch {
      return errText(e) || "the browser could not be opened";
    }
  }
}

export function openLink(address) {
  openOutside(address);
  return false;
}

export const handlers = { openLink };
