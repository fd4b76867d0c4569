// The upload overlay's cancel.
import { state } from "../shell/state.js";
import { setStatus } from "../shell/status.js";

// The upload raises the core's cancel signal, which ends the request or transfer it waits on.
export function cancelUpload() {
  if (!state.uploadAbort) return;
  state.uploadAbort.cancelled = true;
  setStatus("cancelling…");
}

export const handlers = { cancelUpload };
