// The send pipeline's first gates: a model, no scan running, something to send, the live-data
// nudge and the provider terms.
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { setStatus } from "./view.js";
import { onSend, nudgeStops } from "./composer.js";
import { ensureTermsForCurrent, rememberSend, onTermsAccepted } from "./termsgate.js";

export function sendMsg(override) {
  const isRetry = !!(override && override.text);
  const text = isRetry ? String(override.text).trim() : $("input").value.trim();
  if (state.busy || !state.currentModel) return;
  if (state.scanning) return setStatus("scanning attachment on-device — one moment…");
  if (!text && !state.pendingFile) return;
  if (!isRetry && nudgeStops(text)) return;
  if (!ensureTermsForCurrent()) {
    rememberSend(override);
    setStatus("accept the provider's terms — your message sends right after");
    return;
  }
}

onSend(sendMsg);
onTermsAccepted(sendMsg);
