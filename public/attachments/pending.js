// The upload overlay's cancel.
import { state } from "../shell/state.js";
import { setStatus } from "../chat/view.js";

// Takes effect at the upload's next check; a chunk already in flight runs to its end.
export function cancelUpload() {
  if (!state.uploadAbort) return;
  state.uploadAbort.cancelled = true;
  setStatus("cancelling…");
}

export const handlers = { cancelUpload };
