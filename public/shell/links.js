// Links out of the page.
import { Backend } from "../backend.js";
import { safeHttpUrl } from "../helpers.js";

// Only http(s) addresses leave, through the core or else the web view's own opener.
export function openLink(address) {
  if (safeHttpUrl(address) === "#") return false;
  Backend.openExternal(address).catch(() => {
    try {
      window.open(address, "_blank", "noopener");
    } catch {
      /* both openers failed: nothing to do */
    }
  });
  return false;
}

export const handlers = { openLink };
