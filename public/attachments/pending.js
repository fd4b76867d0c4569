// The upload overlay's cancel, and the generated picture the next prompt of a picture model edits.
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { renderThread, setStatus } from "../chat/view.js";
import { syncComposerHint } from "../chat/composer.js";

// Takes effect at the upload's next check; a chunk already in flight runs to its end.
export function cancelUpload() {
  if (!state.uploadAbort) return;
  state.uploadAbort.cancelled = true;
  setStatus("cancelling…");
}

// The picture at index pi of answer mi when it has data, else null.
export function editTargetPic(t = state.editTarget) {
  if (!t) return null;
  const m = state.messages[t.mi];
  const pic = m && m.role === "ai" && Array.isArray(m.images) ? m.images[t.pi] : null;
  return pic && typeof pic.data === "string" && pic.data ? pic : null;
}

export function iterateImg(mi, pi) {
  const same = state.editTarget && state.editTarget.mi === mi && state.editTarget.pi === pi;
  state.editTarget = same ? null : { mi, pi };
  if (state.editTarget && !editTargetPic()) state.editTarget = null;
  renderThread();
  syncComposerHint();
  if (state.editTarget) {
    setStatus("next prompt changes the selected picture");
    $("input")?.focus();
  } else setStatus("next prompt draws a fresh picture");
}

export const handlers = { cancelUpload, iterateImg };
