// The warning dialog's body: the caller's intro, one line per finding, the on-device note.
import { esc } from "../helpers.js";

export const ON_DEVICE = "This check ran entirely on your device — nothing was sent, logged, or stored. You decide.";

export function guardBodyHtml(intro, findings) {
  const items = (findings || []).map((f) => `<li>⚠ ${esc(f && f.label)}</li>`).join("");
  return `<p>${esc(intro)}</p><ul class="guardlist">${items}</ul><p class="hint">${ON_DEVICE}</p>`;
}
