// The guard's warning dialog: what was found, and two buttons whose wording and effect the
// caller chooses. Each callback runs at most once.
import { $, openScrim, closeScrim } from "../shell/ui.js";
import { guardBodyHtml } from "./guardtext.js";

let onConfirm = null;
let onCancel = null;

export function showGuard(findings, opts = {}) {
  $("guardBody").innerHTML = guardBodyHtml(opts.intro || "", findings);
  $("guardCancel").textContent = opts.cancelLabel || "Cancel";
  $("guardConfirm").textContent = opts.confirmLabel || "Send anyway";
  onConfirm = typeof opts.onConfirm === "function" ? opts.onConfirm : null;
  onCancel = typeof opts.onCancel === "function" ? opts.onCancel : null;
  openScrim("guardScrim");
}

function finish(fn) {
  onConfirm = onCancel = null;
  closeScrim("guardScrim");
  if (fn) fn();
}

export const confirmGuard = () => finish(onConfirm);
export const closeGuardModal = () => finish(onCancel);

export const handlers = { confirmGuard, closeGuardModal };
