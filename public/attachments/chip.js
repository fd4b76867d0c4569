// The attachment chip above the composer: drawing it, removing the attachment, reopening its review.
import { state } from "../shell/state.js";
import { $ } from "../shell/ui.js";
import { setStatus } from "../shell/status.js";
import { updateSendEnabled } from "../shell/hooks.js";
import { chipHtml } from "./chipview.js";
import { isVisionModel } from "./intake.js";

export function renderAttach() {
  const row = $("attachRow");
  if (!row) return;
  const file = state.pendingFile;
  if (!file) {
    row.classList.add("hidden");
    row.innerHTML = "";
    return;
  }
  row.innerHTML = chipHtml(file, isVisionModel());
  row.classList.remove("hidden");
}

// A status about the dropped file would otherwise linger.
const FILE_STATUS = /scann|redact|blacked out|kept original|private data/i;

export function clearImage() {
  state.scanGen = (state.scanGen || 0) + 1;
  state.scanning = false;
  const file = state.pendingFile;
  if (file && file.url) {
    try {
      URL.revokeObjectURL(file.url);
    } catch {
      /* already gone */
    }
  }
  state.pendingFile = null;
  renderAttach();
  updateSendEnabled();
  if (FILE_STATUS.test($("price")?.textContent || "")) setStatus("ready");
}

// A file whose upload was cancelled goes back into the composer as it was, unless another waits.
export function restoreAttachment(file) {
  if (!file || state.pendingFile) return;
  if (file.isImage && file.bytes) file.url = URL.createObjectURL(new Blob([file.bytes], { type: file.mimeType }));
  state.pendingFile = file;
  renderAttach();
  updateSendEnabled();
}

export function reopenGuard() {
  const open = state.pendingFile?.scan?.open;
  if (typeof open === "function") open();
}

export const handlers = { clearImage, reopenGuard };
